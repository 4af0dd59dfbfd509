// The check every test of a split that may be cut short relies on: each output file holds
// only whole records (a line of the input plus CR LF), and each record sits in the file
// its domain names.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarnwick::test {

// The lines of an input as the split sees them: cut at LF, a CR before it dropped.
std::unordered_set<std::string> LinesOf(std::string_view input);

struct WholeRecordCheck {
    std::size_t files = 0;
    std::size_t records = 0;
    std::string fault; // the first fault found; empty when every file is sound

    bool Sound() const { return fault.empty(); }
};

// Reads every file of folder. A record is sound when it is one of lines and the file is
// named after its domain (all after the first '@') plus ".txt", ASCII letter case aside.
// A missing folder holds no records and no fault.
WholeRecordCheck CheckWholeRecords(const std::string& folder,
                                   const std::unordered_set<std::string>& lines);

} // namespace tarnwick::test
