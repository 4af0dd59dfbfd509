// A dialog built from a template table: caption, font, client size and controls in dialog
// units, window styles. It answers the control services by control ID, on the user-interface
// thread only (checked on every call); another thread hands work over through the dialog's
// dispatcher.
#pragma once

#include "platform/ControlServices.h"
#include "platform/qt/DialogUnits.h"
#include "platform/qt/UiThreadDispatcher.h"

#include <QDialog>

#include <span>
#include <vector>

namespace tarnwick {

struct ControlTemplate;
struct DialogTemplate;
enum class ControlKind;

class TemplateDialog : public QDialog, public ControlServices {
public:
    TemplateDialog(const DialogTemplate& dialog, std::span<const ControlTemplate> controls,
                   QWidget* parent = nullptr);
    ~TemplateDialog() override;

    // GetDlgItem: the control with this ID, or null. User-interface thread.
    QWidget* GetDlgItem(int id) const;
    // The template's client size in pixels, before anything was added to it.
    QSize TemplateClientSize() const { return m_templateSize; }
    const DialogBaseUnits& BaseUnits() const { return m_baseUnits; }
    UiThreadDispatcher& Dispatcher() { return m_dispatcher; }

    // Moves the window to the middle of the primary screen's work area.
    void CenterOnPrimaryScreen();
    // Focus to the first control in tab order that is visible, enabled and a tab stop.
    void FocusFirstTabStop();

    // ControlServices.
    bool HasControl(int id) const override;
    CString GetClassName(int id) const override;
    std::uint32_t GetStyle(int id) const override;
    void EnableWindow(int id, bool enable) override;
    bool IsWindowEnabled(int id) const override;
    CString GetDlgItemText(int id) const override;
    void SetDlgItemText(int id, const CString& text) override;
    int GetCheck(int id) const override;
    void SetCheck(int id, int state) override;
    // Captioned with the application's name and owned by this dialog.
    void MessageBox(const CString& text) override;

protected:
    // Keeps Alt+letter out of the edit boxes: in a dialog it is a mnemonic, never text. On
    // buttons, radio buttons and check boxes the arrow keys move the focus within the
    // control's group (see MoveFocusInGroup).
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Control {
        int id;
        ControlKind kind;
        std::uint32_t style; // as the template gives it; WS_DISABLED follows the widget
        QWidget* widget;
    };

    const Control* Find(int id) const;
    // As the dialog manager did: Up/Left to the previous, Down/Right to the next control of
    // from's group that can take the focus, in template order, wrapping; an automatic radio
    // button reached this way is checked. False when from is not such a control.
    bool MoveFocusInGroup(QObject* from, bool forward);
    QWidget* CreateControl(const ControlTemplate& control);
    // Names an edit box after the control before it, when that is its label.
    static void NameByLabel(const Control& label, QWidget* edit);
    // Ends the program when called away from the user-interface thread.
    void RequireUiThread() const;

    mutable UiThreadDispatcher m_dispatcher;
    DialogBaseUnits m_baseUnits;
    QSize m_templateSize;
    std::vector<Control> m_controls; // template order, which is also the tab order
};

} // namespace tarnwick
