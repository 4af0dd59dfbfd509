// The command line of tarnwick-split: the split request it makes, and how it reports.
#pragma once

#include "split/SplitRequest.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

enum class SummaryFormat { None, Text, Tsv, Json };

struct CliOptions {
    // The job's request, built from the options; the output folder defaults to Result/
    // in the current folder.
    SplitRequest request;
    bool quiet = false;
    SummaryFormat summary = SummaryFormat::None;
    int top = 10;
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

// GNU style: options and the list in any order, "--" ends the options.
CliParse ParseCommandLine(int argc, char** argv);

const char* ShortUsage();
const char* FullHelp();

} // namespace tarnwick
