#include "settings/PersistSettings.h"

#include "platform/CodePage.h"
#include "platform/ControlServices.h"
#include "platform/ModulePath.h"
#include "platform/PrivateProfile.h"
#include "res/resource.h"

#include <cstdint>
#include <limits>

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

// A value loads whole. The old 256-byte read buffer cut a long filter, and the next close
// saved the cut value, so the rest of the filter was lost for good.
constexpr int kReadSize = std::numeric_limits<int>::max();
constexpr int kCheckReadSize = 256;

// Button styles with any of these bits hold a check state (check boxes, radio buttons,
// three-state boxes); push buttons and radio buttons without automatic checking have none.
constexpr std::uint32_t kCheckStyleBits = 0x0001 | 0x0002 | 0x0008;

constexpr const char* kLineBreak = "\r\n";
constexpr const char* kLineBreakMarker = "#newline#";

// What a control keeps in the file, told from its window class and style.
enum class StoredValue { Text, Check, None };

StoredValue Classify(const ControlServices& dialog, int controlId) {
    const CString className = dialog.GetClassName(controlId);
    if (className == CString("Edit"))
        return StoredValue::Text;
    if (className == CString("Button"))
        return (dialog.GetStyle(controlId) & 0xFFFFu & kCheckStyleBits) != 0 ? StoredValue::Check
                                                                             : StoredValue::None;
    return StoredValue::None;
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
    const StoredValue kind = Classify(dialog, controlId);
    if (kind == StoredValue::None)
        return false;
    // An installed copy's home folder gets its data folder with the first save, not at start.
    if (save)
        (void)EnsureDataDir();

    // A failed write is silent by design: the close goes on and the next start loads
    // whatever the file held before.
    if (kind == StoredValue::Text) {
        if (save) {
            CString text = dialog.GetDlgItemText(controlId);
            text.Replace(kLineBreak, kLineBreakMarker, AnsiCodePage());
            (void)WritePrivateProfileString(section, key, text, path);
        } else {
            CString text = GetPrivateProfileString(section, key, defaultValue, readSize, path);
            text.Replace(kLineBreakMarker, kLineBreak, AnsiCodePage());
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
