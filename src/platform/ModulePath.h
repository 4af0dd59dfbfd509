// Where the running program lives and what it is called: the folder that holds the
// output folder and the settings file, and the name used for captions and settings.
#pragma once

#include "CString.h"

namespace tarnwick {

// The executable's folder with its closing '/'.
CString GetModuleDir();

// The executable's file name without its folder and its last extension.
CString GetAppName();

// The executable's full path (from /proc/self/exe).
CString GetModulePath();

// Makes the functions above answer for another executable path; an empty path
// goes back to the real one. For tests only.
void SetModulePathForTesting(const CString& path);

} // namespace tarnwick

namespace tarnwick {

// The folder that holds the desktop program's "Result/" and "Setting.ini", with its
// closing '/': the executable's folder when files can be made there (a portable copy),
// otherwise "Tarnwick/" in the user's home folder, created when missing (an installed
// copy under /usr, whose folder a user cannot write). Decided once per process.
CString GetDataDir();

} // namespace tarnwick
