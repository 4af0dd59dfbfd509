// The command line of tarnwick-split.
#pragma once

#include "SplitJob.h"

#include <optional>
#include <string>

namespace tarnwick {

struct CliOptions {
    FilterLists lists;
    bool singleFile = false;
    std::string outputFolder = "Result/";
    std::string inputPath;
    bool showHelp = false;
    bool showVersion = false;
};

struct CliParse {
    std::optional<CliOptions> options; // empty on a usage error
    std::string error;                 // what was wrong, for standard error
};

CliParse ParseCommandLine(int argc, char** argv);

const char* ShortUsage();
const char* FullHelp();

} // namespace tarnwick
