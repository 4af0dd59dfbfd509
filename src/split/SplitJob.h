// The split job: reads the list line by line, filters it, and appends every accepted
// line that carries a mail domain to Result/<domain>.txt (or Result/FilterMatched.txt).
#pragma once

#include "FilterList.h"
#include "RecordWriter.h"
#include "SplitHost.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace tarnwick {

// The four inputs of one job, read from the host once, in this order.
struct SplitRequest {
    CString strFilterText;
    bool bInclude = true;
    CString strInputPath;
    bool bSingleFile = false;
};

struct FilterLists {
    FilterList includeList;
    FilterList excludeList;
};

// Where a job stands, for a host that shows progress of its own.
struct SplitProgress {
    std::uint64_t position = 0; // bytes of the input consumed
    std::uint64_t length = 0;   // the input's size; the largest value when unknown (a pipe)
    std::int64_t lines = 0;     // lines read, skipped ones included
    std::int64_t total = 0;     // lines that carry a domain
    std::int64_t matched = 0;   // accepted lines
};

// How a host may run a job beyond what the dialog does; the defaults are the dialog's.
struct SplitJobOptions {
    // The output folder with its closing '/'; empty means GetModuleDir() + "Result/".
    CString outputFolder;
    // Lists given by the host instead of the filter text (the console fills both);
    // then the filter text and the Include button are not read.
    const FilterLists* presetLists = nullptr;
    // Reads standard input instead of opening strInputPath.
    bool readStandardInput = false;
    // Set by a signal handler to stop: a read the signal interrupts then ends the input.
    const std::atomic<bool>* stopFlag = nullptr;
    // Makes the writer for the output folder; empty means one open-append-close per record.
    std::function<std::unique_ptr<RecordWriter>(const std::string& folder)> makeWriter;
    // Writes nothing and makes no folder; the result tells what would have been written.
    bool dryRun = false;
    // False: pane 1 gets the count once, when the reading ends, instead of after every
    // line (for a host that shows the count through onProgress).
    bool countEachLine = true;
    // Called on the job's thread every kProgressLines lines read, and once more when the
    // reading ends; a host that looks at a clock does so here, never per line.
    std::function<void(const SplitProgress&)> onProgress;
};

inline constexpr int kProgressLines = 4096;

// What a job leaves for a host that wants to know; the dialog looks at none of it.
struct SplitJobResult {
    std::int64_t total = 0;   // lines that carry a domain
    std::int64_t matched = 0; // accepted lines, written or not
    std::int64_t lost = 0;    // accepted lines that could not be written
    bool inputOpened = false;
    bool failed = false;                 // a read or write error ended the job
    std::vector<WrittenFile> files;      // the files that received records (would, in a dry run)
    std::vector<LostFile> lostFiles;     // the files that lost records, and why
    std::vector<std::string> endedFiles; // files that lacked their last line end and got one
};

inline constexpr const char* kStatusSplitting = "Splitting";
inline constexpr const char* kStatusStopped = "Stopped";
inline constexpr const char* kSingleFileName = "FilterMatched";

SplitJobResult RunSplitJob(SplitHost& host, const SplitJobOptions& options = {});

} // namespace tarnwick
