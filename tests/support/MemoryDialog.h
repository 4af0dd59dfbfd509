// MemoryDialog: the control services in memory, for tests of what runs on a dialog
// without a window system.
#pragma once

#include "platform/ControlServices.h"

#include <map>
#include <mutex>
#include <vector>

namespace tarnwick {

struct ControlTemplate;

class MemoryDialog : public ControlServices {
public:
    struct Control {
        CString className;
        std::uint32_t style = 0;
        CString text;
        int check = BST_UNCHECKED;
        bool enabled = true;
    };

    // Adds the controls of a template table; controls without an ID are left out.
    template <typename Range> void AddControls(const Range& controls) {
        for (const ControlTemplate& c : controls)
            AddFromTemplate(c);
    }

    void AddControl(int id, const CString& className, std::uint32_t style,
                    const CString& text = {});

    bool HasControl(int id) const override;
    CString GetClassName(int id) const override;
    std::uint32_t GetStyle(int id) const override;
    void EnableWindow(int id, bool enable) override;
    bool IsWindowEnabled(int id) const override;
    CString GetDlgItemText(int id) const override;
    void SetDlgItemText(int id, const CString& text) override;
    int GetCheck(int id) const override;
    void SetCheck(int id, int state) override;
    void MessageBox(const CString& text) override;

    // The texts of every message box shown, in order.
    std::vector<CString> Messages() const;

private:
    void AddFromTemplate(const ControlTemplate& control);
    const Control* Find(int id) const;
    Control* Find(int id);

    mutable std::mutex m_mutex;
    std::map<int, Control> m_controls;
    std::vector<CString> m_messages;
};

} // namespace tarnwick
