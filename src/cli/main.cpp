// tarnwick-split: the split engine from a shell.
#include "CliOptions.h"
#include "CodePage.h"
#include "ConsoleHost.h"
#include "GatheringRecordWriter.h"
#include "ProgressLine.h"
#include "Summary.h"

#include <cinttypes>
#include <cstdio>
#include <memory>
#include <unistd.h>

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
    std::unique_ptr<ProgressLine> progress;
    if (!options.quiet && ::isatty(STDERR_FILENO))
        progress = std::make_unique<ProgressLine>(STDERR_FILENO);
    ConsoleHost host(options, progress.get());
    SplitJobOptions jobOptions;
    jobOptions.outputFolder = CString(options.outputFolder);
    jobOptions.presetLists = &options.lists;
    jobOptions.stopFlag = &StopFlag();
    jobOptions.readStandardInput = options.inputPath == "-";
    jobOptions.dryRun = options.dryRun;
    jobOptions.countEachLine = false; // nothing shows it; the count is printed at the end
    if (options.fast) {
        jobOptions.makeWriter = [&options](const std::string& folder) {
            return std::make_unique<GatheringRecordWriter>(folder, options.bufferBytes);
        };
    }
    if (progress)
        jobOptions.onProgress = [&progress](const SplitProgress& p) { progress->Update(p); };
    SplitJobResult result = RunSplitJob(host, jobOptions);
    if (progress)
        progress->Clear();

    std::printf("%" PRId64 "/%" PRId64 " done\n", result.matched, result.total);
    if (options.summary && result.inputOpened)
        std::fputs(FormatSummary(std::move(result.files), options.top, options.dryRun).c_str(),
                   stdout);
    std::fflush(stdout);
    for (const std::string& path : result.endedFiles)
        std::fprintf(stderr, "tarnwick-split: \"%s\" did not end with a line end: one was added\n",
                     path.c_str());
    if (!result.inputOpened || result.failed)
        return kExitFailed;
    if (result.lost > 0) {
        std::fprintf(stderr, "tarnwick-split: %" PRId64 " accepted line(s) %s\n", result.lost,
                     options.dryRun ? "would not be written" : "could not be written");
        if (!result.lostFiles.empty()) {
            const LostFile& first = result.lostFiles.front();
            std::fprintf(stderr, "tarnwick-split: the first was for \"%s\": %s\n",
                         first.path.c_str(), first.reason.c_str());
        }
        return kExitLost;
    }
    return kExitOk;
}
