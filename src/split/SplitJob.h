// The split job: reads the list line by line, filters it, and appends every accepted
// line that carries a mail domain to <folder>/<domain>.txt (or <folder>/FilterMatched.txt).
#pragma once

#include "RecordWriter.h"
#include "SplitHost.h"
#include "SplitRequest.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarnwick {

// Where a job stands, for a host that shows progress of its own.
struct SplitProgress {
    std::uint64_t nPosition = 0; // bytes of the input consumed
    std::uint64_t nLength = 0;   // the input's size; the largest value when unknown (a pipe)
    std::int64_t nLines = 0;     // lines read, skipped ones included
    std::int64_t nTotal = 0;     // lines that carry a domain
    std::int64_t nMatched = 0;   // accepted lines
};

// How a host follows a running job beyond its status panes; the dialog needs none of it.
struct SplitJobWatch {
    // Stops the job after the line in progress, also while it waits for the list (a FIFO
    // without a writer, a quiet pipe) or for another writer's lock.
    std::stop_token stopToken;
    // False: pane 1 gets the count once, when the reading ends, instead of after every
    // line (for a host that shows the count through fnProgress).
    bool bCountEachLine = true;
    // Called on the job's thread every kProgressLines lines read, and once more when the
    // reading ends; a host that looks at a clock does so here, never per line.
    std::function<void(const SplitProgress&)> fnProgress;
    // The list's open failure also says why ("...failed: No such file or directory");
    // the dialog shows the message without it.
    bool bOpenFailureReason = false;
    // Called on the job's thread when a write has waited about a second for the lock
    // another writer holds on this file (its path). A stop ends such a wait either way.
    std::function<void(const std::string&)> fnLockWaiting;
    // Called once when a file is appended to without a lock, its file system having none.
    std::function<void(const std::string&)> fnNoLocks;
};

inline constexpr int kProgressLines = 4096;

// Accepted records that did not reach a file, for one reason.
struct SplitLoss {
    std::string strReason; // kReasonSlash, or a file's reason (LostFile::reason)
    std::int64_t nRecords = 0;
};

// What a job leaves for a host that wants to know; the dialog looks at none of it.
struct SplitJobResult {
    std::int64_t nTotal = 0;          // lines that carry a domain
    std::int64_t nMatched = 0;        // accepted lines, written or not
    std::int64_t nLost = 0;           // accepted lines that could not be written
    std::vector<SplitLoss> arrLosses; // nLost by reason, most frequent first
    bool bInputOpened = false;
    bool bFolderFailed = false; // the output folder could not be made or used: nothing was read
    bool bFailed = false;       // a read or write error, a line too long, no memory ended the job
    std::vector<WrittenFile> arrFiles;      // the files that received records (would, in a dry run)
    std::vector<LostFile> arrLostFiles;     // the files that lost records, and why
    std::vector<std::string> arrEndedFiles; // files that lacked their last line end and got one
    std::int64_t nCtrlZAt = -1;     // where a Ctrl-Z ended the list (bytes before it), or -1
    std::int64_t nUnreadBytes = -1; // the list's bytes after that Ctrl-Z; -1 when unknown
    std::int64_t nWriteOuts = 0;    // times an output file was opened to append records
};

inline constexpr const char* kStatusSplitting = "Splitting";
inline constexpr const char* kStatusStopped = "Stopped";
inline constexpr const char* kSingleFileName = "FilterMatched";
inline constexpr const char* kReasonSlash = "the domain holds a slash or backslash";

SplitJobResult RunSplitJob(SplitHost& host, const SplitJobWatch& watch = {});

} // namespace tarnwick
