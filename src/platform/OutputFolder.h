// The output folder step of a split: make the folder when it is not already one.
#pragma once

#include "CString.h"

#include <string>

namespace tarnwick {

// Creates the last level of folder (given with or without its closing '/') unless a
// folder already stands there. The outcome is not reported: a folder that cannot be
// made shows up later as output files that cannot be opened.
void EnsureOutputFolder(const CString& folder);

// For a front end that tells its user at once when the folder cannot be used: creates
// the last level of folder when it is missing, then checks that files can be made in it.
// Empty when it can be used, else why not ("Not a directory", "Permission denied", "the
// folder that holds it is missing", "is a symbolic link to nothing", ...).
std::string PrepareOutputFolder(const std::string& folder);

} // namespace tarnwick
