// The output folder step of a split: make the folder when it is not already one.
#pragma once

#include "CString.h"

namespace tarnwick {

// Creates the last level of folder (given with or without its closing '/') unless a
// folder already stands there. The outcome is not reported: a folder that cannot be
// made shows up later as output files that cannot be opened.
void EnsureOutputFolder(const CString& folder);

} // namespace tarnwick
