// tarnwick-split: the split engine from a shell.
#include "cli/CliOptions.h"
#include "cli/ConsoleEvents.h"
#include "cli/FailureText.h"
#include "cli/ProgressLine.h"
#include "cli/StopSignals.h"
#include "cli/Summary.h"
#include "platform/CodePage.h"

#include <cerrno>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <unistd.h>

using namespace tarnwick;

namespace {

enum ExitCode { kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitLost = 3 };

// The shell's convention for a process ended by a signal: 128 + the signal's number.
int ExitForStop(int signal) {
    return 128 + signal;
}

void Warn(const std::string& text) {
    std::fprintf(stderr, "tarnwick-split: %s\n", text.c_str());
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

// Standard output is part of the result: a count that never arrived (a full disk) must
// not look like success. Turns exitCode into a failure when it did not get through. A
// reader that went away (`| head`) ends the program as SIGPIPE ends the standard tools:
// quietly, by that signal; everything split has been written by then.
int FinishOutput(int exitCode) {
    int error = 0;
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        error = errno;
    if (std::fclose(stdout) != 0 && error == 0)
        error = errno;
    if (error == 0)
        return exitCode;
    if (error == EPIPE) {
        std::signal(SIGPIPE, SIG_DFL);
        std::raise(SIGPIPE);
        return ExitForStop(SIGPIPE); // not reached: the default action ends the process
    }
    Warn(std::string("cannot write to standard output: ") + std::strerror(error));
    return kExitFailed;
}

void ReportLosses(const CliOptions& options, const SplitJobResult& result) {
    const bool dryRun = options.request.eWriter == WriterKind::DryRun;
    Warn(std::to_string(result.nLost) + " accepted line(s) " +
         (dryRun ? "would not be written" : "could not be written"));
    for (const SplitLoss& loss : result.arrLosses)
        Warn("  " + std::to_string(loss.nRecords) + ": " + loss.strReason);
    if (!result.arrLostFiles.empty()) {
        const LostFile& first = result.arrLostFiles.front();
        Warn("the first was for \"" + VisibleName(first.path) + "\": " + first.reason);
    }
}

// What became of the journal that makes a run resumable, where there is news.
void ReportJournal(const CliOptions& options, const SplitJobResult& result) {
    const std::string list = "\"" + VisibleName(options.request.strInputPath.Str()) + "\"";
    switch (result.eJournal) {
    case JournalOutcome::None:
    case JournalOutcome::Kept:
        break;
    case JournalOutcome::NoneFound:
        Warn("no journal of an earlier run over " + list +
             " in the output folder: an ordinary run");
        break;
    case JournalOutcome::Resumed:
        Warn("resuming the split of " + list + " at line " + std::to_string(result.nResumedAtLine));
        break;
    case JournalOutcome::Finished:
        Warn("the split of " + list + " had finished: nothing to resume, nothing written");
        break;
    case JournalOutcome::Busy:
        Warn("another run over " + list +
             " is writing into the output folder: this run keeps no journal and cannot be "
             "resumed");
        break;
    case JournalOutcome::Unavailable:
        Warn("no journal could be kept (" + VisibleName(result.strJournalProblem) +
             "): this run cannot be resumed");
        return;
    }
    if (result.eJournal != JournalOutcome::Unavailable && !result.strJournalProblem.empty())
        Warn("the journal could not be written (" + VisibleName(result.strJournalProblem) +
             "): this run cannot be resumed");
}

int Split(const CliOptions& options, CodePage codePage) {
    const StopSignals stopSignals;
    // No death by SIGPIPE while records are held (fast mode) or a progress line goes to a
    // closed pipe: a closed standard output is dealt with once the split is written.
    std::signal(SIGPIPE, SIG_IGN);
    SplitRequest request = options.request;
    request.codePage = codePage;
    // A list that cannot be opened leaves nothing behind: the job opens it before it makes
    // the output folder.
    request.bOpenListFirst = true;
    // For measuring what the journal costs (bench/compare), not for users.
    if (const char* off = std::getenv("TARNWICK_BENCH_NO_JOURNAL"); off && *off == '1')
        request.bJournal = false;

    std::unique_ptr<ProgressLine> progress;
    if (!options.quiet && ::isatty(STDERR_FILENO))
        progress = std::make_unique<ProgressLine>(STDERR_FILENO);
    ConsoleEvents events(progress.get());
    const SplitJobResult result = RunSplitJob(request, events, stopSignals.Token());
    if (progress)
        progress->Clear();
    // The job's messages echo names (the list, output files): their control bytes are
    // shown, not sent to the terminal.
    for (const SplitFailure& failure : result.arrFailures)
        Warn(VisibleName(DescribeSplitFailure(failure)));
    if (result.FolderFailed())
        return kExitFailed;
    // A column the header does not hold is a mistake in the command: nothing was written.
    if (result.Failed() && (result.arrFailures.front().kind == SplitFailureKind::NoSuchColumn ||
                            result.arrFailures.front().kind == SplitFailureKind::ResumeRefused))
        return kExitUsage;
    ReportJournal(options, result);

    const bool machine =
        options.summary == SummaryFormat::Tsv || options.summary == SummaryFormat::Json;
    // A run that failed prints no count a script could read as done; standard error
    // says what happened.
    const bool failed = !result.bInputOpened || result.Failed();
    if (!machine && !failed)
        std::printf("%" PRId64 "/%" PRId64 " done\n", result.nMatched, result.nTotal);
    if (result.bInputOpened)
        PrintSummary(options, result);
    std::fflush(stdout);

    // A Ctrl-Z as a file's last byte is a DOS end-of-file marker and hides nothing; from
    // standard input nobody knows whether anything came after it.
    if (result.nCtrlZAt >= 0 && result.nUnreadBytes != 0) {
        Warn("a Ctrl-Z at byte " + std::to_string(result.nCtrlZAt) + " ended the list; " +
             (result.nUnreadBytes > 0
                  ? std::to_string(result.nUnreadBytes) + " byte(s) after it were not read"
                  : std::string("anything after it was not read")));
    }
    for (const std::string& path : result.arrEndedFiles)
        Warn(std::string("\"")
                 .append(VisibleName(path))
                 .append("\" did not end with a line end: one was added"));
    if (result.idnFallback.names > 0)
        Warn(IdnFallbackWarning(result.idnFallback));
    // A resumed run appends to the files its interrupted run wrote, and with
    // --dedupe=folder the records again are what it skips: neither is news.
    if (result.nAppendedFiles > 0 && result.eJournal != JournalOutcome::Resumed &&
        options.request.eDedupe != DedupeMode::Folder)
        Warn(AppendedFilesNotice(result.nAppendedFiles,
                                 options.request.eWriter == WriterKind::DryRun));
    if (result.nLost > 0)
        ReportLosses(options, result);
    if (failed)
        return kExitFailed;
    if (const int signal = stopSignals.Signal()) {
        Warn(std::string("Stopped by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
             ": the split is partial");
        return ExitForStop(signal);
    }
    return result.nLost > 0 ? kExitLost : kExitOk;
}

} // namespace

int main(int argc, char** argv) {
    // Memory that cannot be had ends the program with a message, never an abort; the
    // job itself catches it first and writes what it holds.
    try {
        const CodePage codePage = SelectAnsiCodePageFromLocale();
        const CliParse parse = ParseCommandLine(argc, argv);
        if (!parse.options) {
            // The error may echo an argument: its control bytes are shown, not sent.
            std::fprintf(stderr, "tarnwick-split: %s\n%s", VisibleName(parse.error).c_str(),
                         ShortUsage());
            return kExitUsage;
        }
        const CliOptions& options = *parse.options;
        if (options.showHelp) {
            std::fputs(FullHelp(), stdout);
            return FinishOutput(kExitOk);
        }
        if (options.showVersion) {
            std::printf("tarnwick-split %s\n", TARNWICK_VERSION);
            return FinishOutput(kExitOk);
        }
        return FinishOutput(Split(options, codePage));
    } catch (const std::bad_alloc&) {
        Warn("out of memory");
        return kExitFailed;
    }
}
