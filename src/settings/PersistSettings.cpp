#include "PersistSettings.h"

#include "ControlServices.h"
#include "ModulePath.h"
#include "PrivateProfile.h"
#include "resource.h"

#include <cstdint>

namespace tarnwick {
namespace {

struct PersistedControl {
    int controlId;
    const char* key;
    const char* defaultValue;
};

// Load and save both go through this table in this order; the file's keys follow it.
constexpr PersistedControl kPersistedControls[] = {
    {IDC_RADIO_INCLUDE, "RadioInclude", "1"},
    {IDC_RADIO_EXCLUDE, "RadioExclude", "0"},
    {IDC_CHK_SAVE_SINGLE_FILE, "ChkSaveSingleFile", "0"},
    {IDC_EDIT_FILTER, "EditFilter", ""},
};

constexpr int kReadSize = 256;
constexpr int kCheckReadSize = 256;

// Button styles with any of these bits hold a check state (check boxes, radio buttons,
// three-state boxes); push buttons and radio buttons without automatic checking have none.
constexpr std::uint32_t kCheckStyleBits = 0x0001 | 0x0002 | 0x0008;

constexpr const char* kLineBreak = "\r\n";
constexpr const char* kLineBreakMarker = "#newline#";

enum class ControlKind { Text, Check, Unhandled };

ControlKind Classify(const ControlServices& dialog, int controlId) {
    const CString className = dialog.GetClassName(controlId);
    if (className == CString("Edit"))
        return ControlKind::Text;
    if (className == CString("Button"))
        return (dialog.GetStyle(controlId) & 0xFFFFu & kCheckStyleBits) != 0
                   ? ControlKind::Check
                   : ControlKind::Unhandled;
    return ControlKind::Unhandled;
}

} // namespace

CString SettingsFilePath() {
    return GetDataDir() + "Setting.ini";
}

void PersistSettings(ControlServices& dialog, bool save) {
    for (const PersistedControl& control : kPersistedControls)
        (void)PersistControl(dialog, save, control.controlId, control.key, control.defaultValue,
                             kReadSize);
}

bool PersistControl(ControlServices& dialog, bool save, int controlId, const CString& key,
                    const CString& defaultValue, int readSize) {
    const CString section = GetAppName();
    const CString path = SettingsFilePath();
    if (!dialog.HasControl(controlId))
        return false;
    const ControlKind kind = Classify(dialog, controlId);
    if (kind == ControlKind::Unhandled)
        return false;

    // A failed write is silent by design: the close goes on and the next start loads
    // whatever the file held before.
    if (kind == ControlKind::Text) {
        if (save) {
            CString text = dialog.GetDlgItemText(controlId);
            text.Replace(kLineBreak, kLineBreakMarker);
            (void)WritePrivateProfileString(section, key, text, path);
        } else {
            CString text = GetPrivateProfileString(section, key, defaultValue, readSize, path);
            text.Replace(kLineBreakMarker, kLineBreak);
            dialog.SetDlgItemText(controlId, text);
        }
    } else if (save) {
        const bool checked = dialog.GetCheck(controlId) != BST_UNCHECKED;
        (void)WritePrivateProfileString(section, key, checked ? "1" : "0", path);
    } else {
        const CString value =
            GetPrivateProfileString(section, key, defaultValue, kCheckReadSize, path);
        dialog.SetCheck(controlId, value == CString("1") ? BST_CHECKED : BST_UNCHECKED);
    }
    return true;
}

} // namespace tarnwick
