// How tarnwick-split words what ended a split early.
#pragma once

#include "split/SplitJob.h"

#include <string>

namespace tarnwick {

// The message, names as given (the caller makes their control bytes visible).
std::string DescribeSplitFailure(const SplitFailure& failure);

} // namespace tarnwick
