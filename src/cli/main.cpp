// tarnwick-split: the split engine from a shell.
#include "CliOptions.h"
#include "CodePage.h"
#include "ConsoleHost.h"

#include <cinttypes>
#include <cstdio>

using namespace tarnwick;

namespace {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitLost = 3 };

} // namespace

int main(int argc, char** argv) {
    SelectAnsiCodePageFromLocale();
    const CliParse parse = ParseCommandLine(argc, argv);
    if (!parse.options) {
        std::fprintf(stderr, "tarnwick-split: %s\n%s", parse.error.c_str(), ShortUsage());
        return kExitUsage;
    }
    const CliOptions& options = *parse.options;
    if (options.showHelp) {
        std::fputs(FullHelp(), stdout);
        return kExitOk;
    }
    if (options.showVersion) {
        std::printf("tarnwick-split %s\n", TARNWICK_VERSION);
        return kExitOk;
    }

    InstallStopSignals();
    ConsoleHost host(options);
    SplitJobOptions jobOptions;
    jobOptions.outputFolder = CString(options.outputFolder);
    jobOptions.presetLists = &options.lists;
    jobOptions.stopFlag = &StopFlag();
    jobOptions.readStandardInput = options.inputPath == "-";
    const SplitJobResult result = RunSplitJob(host, jobOptions);

    std::printf("%" PRId64 "/%" PRId64 " done\n", result.matched, result.total);
    std::fflush(stdout);
    if (!result.inputOpened || result.failed)
        return kExitFailed;
    if (result.lost > 0) {
        std::fprintf(stderr, "tarnwick-split: %" PRId64 " accepted line(s) could not be written\n",
                     result.lost);
        return kExitLost;
    }
    return kExitOk;
}
