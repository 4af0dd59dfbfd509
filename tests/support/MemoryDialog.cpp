/*
 * Keeps a dialog's controls as records in a map keyed by id, and its message boxes as a list of
 * texts. Controls are added from a template table or one at a time; the getters and setters then
 * look up the id under one mutex, so a test and a worker thread can share the dialog. An id that
 * was never added reads as empty, 0, unchecked or disabled, and setting it does nothing.
 */
#include "support/MemoryDialog.h"

#include "platform/DialogTemplate.h"

namespace tarnwick {

void MemoryDialog::AddFromTemplate(const ControlTemplate& control) {
    if (control.id == IDC_STATIC)
        return;
    AddControl(control.id, WindowClassOf(control.kind), control.style, control.text);
}

void MemoryDialog::AddControl(int id, const CString& className, std::uint32_t style,
                              const CString& text) {
    std::lock_guard lock(m_mutex);
    // An id added again reuses its record: the four fields below are replaced, but its check state
    // stays.
    Control& control = m_controls[id];
    control.className = className;
    control.style = style;
    control.text = text;
    control.enabled = (style & WS_DISABLED) == 0;
}

// Takes no lock itself: the caller must already hold m_mutex, which is not recursive, and use the
// pointer only while holding it.
const MemoryDialog::Control* MemoryDialog::Find(int id) const {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

MemoryDialog::Control* MemoryDialog::Find(int id) {
    const auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

bool MemoryDialog::HasControl(int id) const {
    std::lock_guard lock(m_mutex);
    return Find(id) != nullptr;
}

CString MemoryDialog::GetClassName(int id) const {
    std::lock_guard lock(m_mutex);
    const Control* control = Find(id);
    return control ? control->className : CString();
}

std::uint32_t MemoryDialog::GetStyle(int id) const {
    std::lock_guard lock(m_mutex);
    const Control* control = Find(id);
    return control ? control->style : 0;
}

void MemoryDialog::EnableWindow(int id, bool enable) {
    std::lock_guard lock(m_mutex);
    if (Control* control = Find(id)) {
        control->enabled = enable;
        // The style bit follows the flag, so GetStyle and IsWindowEnabled agree, as they do after
        // AddControl.
        control->style = enable ? control->style & ~WS_DISABLED : control->style | WS_DISABLED;
    }
}

bool MemoryDialog::IsWindowEnabled(int id) const {
    std::lock_guard lock(m_mutex);
    const Control* control = Find(id);
    return control && control->enabled;
}

CString MemoryDialog::GetDlgItemText(int id) const {
    std::lock_guard lock(m_mutex);
    const Control* control = Find(id);
    return control ? control->text : CString();
}

void MemoryDialog::SetDlgItemText(int id, const CString& text) {
    std::lock_guard lock(m_mutex);
    if (Control* control = Find(id))
        control->text = text;
}

int MemoryDialog::GetCheck(int id) const {
    std::lock_guard lock(m_mutex);
    const Control* control = Find(id);
    return control ? control->check : BST_UNCHECKED;
}

// Changes this one control only; checking a radio button does not uncheck the others of its group.
void MemoryDialog::SetCheck(int id, int state) {
    std::lock_guard lock(m_mutex);
    if (Control* control = Find(id))
        control->check = state;
}

// Records the text and returns at once, so no test waits for a user to answer.
void MemoryDialog::MessageBox(const CString& text) {
    std::lock_guard lock(m_mutex);
    m_messages.push_back(text);
}

std::vector<CString> MemoryDialog::Messages() const {
    std::lock_guard lock(m_mutex);
    return m_messages;
}

} // namespace tarnwick
