// The dialog and control operations the program relies on: find a control by ID,
// its window class and style, enabling, text, check state, and the OK message box.
// A real dialog implements this on Qt; the tests have an in-memory one.
#pragma once

#include "platform/CString.h"

#include <cstdint>

namespace tarnwick {

inline constexpr int BST_UNCHECKED = 0;
inline constexpr int BST_CHECKED = 1;
inline constexpr int BST_INDETERMINATE = 2;

inline constexpr std::uint32_t WS_DISABLED = 0x08000000u;

class ControlServices {
public:
    virtual ~ControlServices() = default;

    // GetDlgItem + IsWindow: whether the dialog has a child control with this ID.
    virtual bool HasControl(int id) const = 0;
    // The control's window class name ("Edit", "Button", "Static"); empty if none.
    virtual CString GetClassName(int id) const = 0;
    // The control's window style bits; 0 if none.
    virtual std::uint32_t GetStyle(int id) const = 0;

    virtual void EnableWindow(int id, bool enable) = 0;
    virtual bool IsWindowEnabled(int id) const = 0;
    // The whole text; a multi-line edit gives its lines separated by CR LF.
    virtual CString GetDlgItemText(int id) const = 0;
    virtual void SetDlgItemText(int id, const CString& text) = 0;
    // BM_GETCHECK / BM_SETCHECK: 0 unchecked, 1 checked, 2 indeterminate.
    virtual int GetCheck(int id) const = 0;
    virtual void SetCheck(int id, int state) = 0;

    // A modal box with the text, an OK button, the exclamation icon and the
    // application's name as caption; returns when the user has closed it.
    virtual void MessageBox(const CString& text) = 0;
};

} // namespace tarnwick
