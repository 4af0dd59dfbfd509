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
};

// What a job leaves for a host that wants to know; the dialog looks at none of it.
struct SplitJobResult {
    std::int64_t total = 0;   // lines that carry a domain
    std::int64_t matched = 0; // accepted lines, written or not
    std::int64_t lost = 0;    // accepted lines that could not be written
    bool inputOpened = false;
    bool failed = false;      // a read or write error ended the job
};

inline constexpr const char* kStatusSplitting = "Splitting";
inline constexpr const char* kStatusStopped = "Stopped";
inline constexpr const char* kSingleFileName = "FilterMatched";

SplitJobResult RunSplitJob(SplitHost& host, const SplitJobOptions& options = {});

} // namespace tarnwick
