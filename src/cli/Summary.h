// The summary tarnwick-split prints after its count: how many files received records
// and the ones with the most.
#pragma once

#include "RecordWriter.h"

#include <string>
#include <vector>

namespace tarnwick {

// "files written: N" (or "files to write: N" for a dry run), then up to top lines of
// "COUNT NAME" by falling count, ties by name; names without their ".txt".
std::string FormatSummary(std::vector<WrittenFile> files, int top, bool dryRun);

} // namespace tarnwick
