// The check every test of a split that may be cut short relies on: each output file holds
// only whole records (a line of the input plus CR LF), and each record sits in the file
// its domain names.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnwick::test {

// The lines of an input as the split sees them: cut at LF, a CR before it dropped.
std::unordered_set<std::string> LinesOf(std::string_view input);

// A kill -9 may stop the program inside the write of a record (the kernel copies a write
// page by page and a fatal signal ends it between two pages): that file then ends in a
// first part of the record. Nothing counted is lost by it; a check after a kill allows it.
enum class TornTail { Fault, Allowed };

struct WholeRecordCheck {
    std::size_t files = 0;
    std::size_t records = 0;
    std::size_t tornTails = 0; // files ending in the first part of a record (when allowed)
    std::string fault;         // the first fault found; empty when every file is sound

    bool Sound() const { return fault.empty(); }
};

// Reads every file of folder. A record is sound when it is one of lines and the file is
// named after its domain (all after the first '@') plus ".txt", ASCII letter case aside,
// or is a part file of that name (".txt.0002", ...).
// A missing folder holds no records and no fault.
// onRecord, when given, sees every sound record with its file's name (to count whose
// records a shared file holds, say).
using RecordVisitor = std::function<void(const std::string& name, std::string_view record)>;
WholeRecordCheck CheckWholeRecords(const std::string& folder,
                                   const std::unordered_set<std::string>& lines,
                                   TornTail tornTail = TornTail::Fault,
                                   const RecordVisitor& onRecord = {});

} // namespace tarnwick::test
