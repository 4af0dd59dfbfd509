// Loads the main dialog's four remembered control values from the settings file and saves
// them back, one key per control, in the section named after the application.
#pragma once

#include "platform/CString.h"

namespace tarnwick {

class ControlServices;

// GetDataDir() + "Setting.ini"
CString SettingsFilePath();

// Loads (save false) or saves (save true) every remembered control, in the file's key order.
void PersistSettings(ControlServices& dialog, bool save);

// Loads or saves one control's value under key. True when the control exists and is an edit
// box or a check-type button and its value was handled, whatever the file allowed; false
// when there is no such control or it is of another kind, and then the file is not touched.
bool PersistControl(ControlServices& dialog, bool save, int controlId, const CString& key,
                    const CString& defaultValue, int readSize);

} // namespace tarnwick
