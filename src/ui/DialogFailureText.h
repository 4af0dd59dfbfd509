// The main dialog's message for what ended a split early, in the words the desktop program
// has always shown.
#pragma once

#include "platform/CString.h"
#include "split/SplitJob.h"

namespace tarnwick {

CString DialogFailureText(const SplitFailure& failure);

} // namespace tarnwick
