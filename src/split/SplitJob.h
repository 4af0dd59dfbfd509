// The split job: reads the list line by line, filters it, and appends every accepted line
// that carries a mail domain to <folder>/<domain>.txt (or <folder>/FilterMatched.txt). A
// function of values: the request, a sink for its events and a stop token in, a result
// out. It knows no controls and no wording: each front end words what it shows.
#pragma once

#include "platform/OutputFolder.h"
#include "split/RecordWriter.h"
#include "split/SplitEvents.h"
#include "split/SplitRequest.h"

#include <array>
#include <cstdint>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwick {

// Why a job ended before the end of its list, or could not begin.
enum class SplitFailureKind {
    FolderUnusable, // the output folder could not be made or used (folderProblem): nothing was read
    ListNotOpened,  // the list could not be opened (error)
    ReadFailed,     // reading the list failed (error)
    ListCutShorter, // the list ended before the length it had when opened, before line
    ListDamaged,    // the compressed list could not be decoded before line (damage)
    LineTooLong,    // line is longer than lineLimit bytes
    OutOfMemory,    // at line
    WriteFailed,    // writing path failed (error)
    NoSuchColumn,   // the list's header holds no column of the name asked for: nothing was written
    RejectsFailed,  // the rejects file path is refused (refusal) or could not be written (error)
    DedupeFull,     // the addresses kept for --dedupe reached their bound (dedupeBytes) at line
    OutputUnreadable, // the records of output file path could not be read for --dedupe (error)
    ResumeRefused,    // the run cannot be resumed (refusal says why): nothing was written
};

// What became of the journal of a run that asked for one (SplitRequest::bJournal).
enum class JournalOutcome {
    None,        // none asked for, or the list is no file (a pipe)
    Kept,        // a new journal: the run can be resumed
    NoneFound,   // --resume found no journal: an ordinary run, with a new journal
    Resumed,     // went on from the journal's last checkpoint (nResumedAtLine)
    Finished,    // the journal's run had finished: nothing was read or written
    Busy,        // another run over the list holds the journal: this one keeps none
    Unavailable, // no journal could be kept (strJournalProblem)
};

struct SplitFailure {
    SplitFailureKind kind = SplitFailureKind::WriteFailed;
    std::string path;            // the list, the folder (as shown, with its '/'), or an output file
    int error = 0;               // errno, where the system gave one
    std::int64_t line = 0;       // the line where the job stopped, from 1, where one is meant
    std::uint64_t lineLimit = 0; // LineTooLong: the longest line the reader takes, in bytes
    FolderProblem folderProblem; // FolderUnusable
    std::string damage;          // ListDamaged: the format and why ("gzip: ...")
    std::string column;          // NoSuchColumn: the name asked for
    std::string refusal;         // RejectsFailed: why the file must not be written, if it must not
    std::size_t dedupeBytes = 0; // DedupeFull: the bound
};

// Accepted records that did not reach a file, for one reason.
struct SplitLoss {
    std::string strReason; // kReasonSlash, or a file's reason (LostFile::reason)
    std::int64_t nRecords = 0;
};

struct SplitJobResult {
    std::int64_t nTotal = 0;          // lines that carry a domain
    std::int64_t nMatched = 0;        // accepted lines, written or not
    std::int64_t nLost = 0;           // accepted lines that could not be written
    std::vector<SplitLoss> arrLosses; // nLost by reason, most frequent first
    bool bInputOpened = false;
    // What ended the job early, in the order it happened: a read failure may be followed
    // by a failure to write out what was gathered. Empty when the job ran to the end of the
    // list or was stopped.
    std::vector<SplitFailure> arrFailures;
    std::vector<WrittenFile> arrFiles;      // the files that received records (would, in a dry run)
    std::vector<LostFile> arrLostFiles;     // the files that lost records, and why
    std::vector<std::string> arrEndedFiles; // files that lacked their last line end and got one
    std::int64_t nCtrlZAt = -1;     // where a Ctrl-Z ended the list (bytes before it), or -1
    std::int64_t nUnreadBytes = -1; // the list's bytes after that Ctrl-Z; -1 when unknown

    bool Failed() const { return !arrFailures.empty(); }
    bool FolderFailed() const {
        return Failed() && arrFailures.front().kind == SplitFailureKind::FolderUnusable;
    }
    // Every line read and not written, by reason (RejectReason): the lines a rejects file
    // holds, whether or not one was asked for.
    std::array<std::int64_t, kRejectReasons> arrRejected{};
    IdnFallback idnFallback;     // Unicode names the character set could not hold
    std::int64_t nWriteOuts = 0; // times an output file was opened to append records
    // Files that already held records when this job first appended to them (a dry run:
    // would have): a second run over one list writes every record again.
    std::int64_t nAppendedFiles = 0;
    // Accepted records not written because their file had their address already (not in
    // nLost: no failure; in arrRejected as Duplicate).
    std::int64_t nDuplicates = 0;
    // The journal.
    JournalOutcome eJournal = JournalOutcome::None;
    std::int64_t nResumedAtLine = 0; // Resumed: the first line read
    std::string strJournal;          // the journal's name in the output folder
    std::string strJournalProblem;   // Unavailable: why; also a journal that failed later
};

inline constexpr const char* kSingleFileName = "FilterMatched";
inline constexpr const char* kReasonSlash = "the domain holds a slash or backslash";
inline constexpr const char* kReasonInvalidDomain = "invalid domain";
// Rows of a CSV or TSV list that give no address.
inline constexpr const char* kReasonNoColumn = "the row has no such column";
inline constexpr const char* kReasonEmptyColumn = "the column is empty";
inline constexpr const char* kReasonUnclosedQuote = "the list ended inside a quoted field";
// Records not written when --dedupe's bound ended the job, or their file's records could
// not be read for it.
inline constexpr const char* kReasonDedupeFull = "the addresses kept reached their bound";
inline constexpr const char* kReasonUnreadable = "their file's records could not be read";

// Runs one job to its end on the calling thread. A stop requested through stop ends it
// after the line in progress, also while it waits for the list (a FIFO without a writer,
// a quiet pipe) or for another writer's lock; the records read by then are written.
SplitJobResult RunSplitJob(const SplitRequest& request, SplitEvents& events,
                           std::stop_token stop = {});

} // namespace tarnwick
