// The command line of tarnwick-split.
#pragma once

#include "GatheringRecordWriter.h"
#include "SplitJob.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

struct CliOptions {
    FilterLists lists;
    bool singleFile = false;
    std::string outputFolder = "Result/";
    std::string inputPath;
    bool fast = false;
    std::size_t bufferBytes = GatheringRecordWriter::kDefaultBuffer;
    bool quiet = false;
    bool summary = false;
    int top = 10;
    bool dryRun = false;
    bool showHelp = false;
    bool showVersion = false;
};

// "65536", "64K", "64M", "1G" (binary units; "KiB", "MB" and the like read the same).
// Empty when the text is no size.
std::optional<std::size_t> ParseSize(std::string_view text);

struct CliParse {
    std::optional<CliOptions> options; // empty on a usage error
    std::string error;                 // what was wrong, for standard error
};

CliParse ParseCommandLine(int argc, char** argv);

const char* ShortUsage();
const char* FullHelp();

} // namespace tarnwick
