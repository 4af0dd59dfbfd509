// Where the running program lives and what it is called: the folder that holds the
// output folder and the settings file, and the name used for captions and settings.
#pragma once

#include "platform/CString.h"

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

// Written by the install step, relative to the install prefix: its presence beside the
// executable's bin/ folder marks an installed copy.
inline constexpr const char* kInstalledCopyMarker = "share/tarnwick/installed-copy";

// The folder that holds the desktop program's "Result/" and "Setting.ini", with its
// closing '/'. A portable copy (a build folder, an unpacked folder) uses the executable's
// folder when files can be made there. An installed copy (kInstalledCopyMarker found), or
// one whose folder is not writable, uses "Tarnwick/" in the user's home folder, so it never
// writes into its install tree, also when run by root. Decided once per process; only
// answers, the folder may not be there yet.
CString GetDataDir();

// GetDataDir(), made first when missing (its last level only). Called just before
// something is written there, so a start that writes nothing leaves the home folder alone.
// The outcome is not reported: a folder that cannot be made shows up as the file that then
// cannot be written.
CString EnsureDataDir();

} // namespace tarnwick
