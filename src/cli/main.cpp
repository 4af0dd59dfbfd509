// tarnwick-split: the split engine from a shell.
#include "CliOptions.h"
#include "CodePage.h"
#include "ConsoleHost.h"
#include "ProgressLine.h"
#include "Summary.h"

#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>

using namespace tarnwick;

namespace {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitLost = 3 };

// The shell's convention for a process ended by a signal: 128 + the signal's number.
int ExitForStop(int signal) {
    return 128 + signal;
}

void PrintSummary(const CliOptions& options, const SplitJobResult& result) {
    const bool dryRun = options.request.eWriter == WriterKind::DryRun;
    std::string text;
    switch (options.summary) {
    case SummaryFormat::None:
        return;
    case SummaryFormat::Text:
        text = FormatSummary(result, options.top, dryRun, ::isatty(STDOUT_FILENO) == 1);
        break;
    case SummaryFormat::Tsv:
        text = FormatSummaryTsv(result);
        break;
    case SummaryFormat::Json:
        text = FormatSummaryJson(result, dryRun);
        break;
    }
    std::fputs(text.c_str(), stdout);
}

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
    ConsoleHost host(options.request, progress.get());
    SplitJobWatch watch;
    watch.pStopFlag = &StopFlag();
    watch.bCountEachLine = false; // nothing shows it; the count is printed at the end
    if (progress)
        watch.fnProgress = [&progress](const SplitProgress& p) { progress->Update(p); };
    const SplitJobResult result = RunSplitJob(host, watch);
    if (progress)
        progress->Clear();

    const bool machine =
        options.summary == SummaryFormat::Tsv || options.summary == SummaryFormat::Json;
    if (!machine)
        std::printf("%" PRId64 "/%" PRId64 " done\n", result.nMatched, result.nTotal);
    if (result.bInputOpened)
        PrintSummary(options, result);
    std::fflush(stdout);

    for (const std::string& path : result.arrEndedFiles)
        std::fprintf(stderr, "tarnwick-split: \"%s\" did not end with a line end: one was added\n",
                     VisibleName(path).c_str());
    if (result.nLost > 0) {
        std::fprintf(stderr, "tarnwick-split: %" PRId64 " accepted line(s) %s\n", result.nLost,
                     options.request.eWriter == WriterKind::DryRun ? "would not be written"
                                                                   : "could not be written");
        if (!result.arrLostFiles.empty()) {
            const LostFile& first = result.arrLostFiles.front();
            std::fprintf(stderr, "tarnwick-split: the first was for \"%s\": %s\n",
                         VisibleName(first.path).c_str(), first.reason.c_str());
        }
    }
    if (!result.bInputOpened || result.bFailed)
        return kExitFailed;
    if (const int signal = StopSignal()) {
        std::fprintf(stderr, "tarnwick-split: Stopped by %s: the split is partial\n",
                     signal == SIGINT ? "SIGINT" : "SIGTERM");
        return ExitForStop(signal);
    }
    if (result.nLost > 0)
        return kExitLost;
    return kExitOk;
}
