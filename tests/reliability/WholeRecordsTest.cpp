// The whole-record check the crash and fault tests lean on must itself find each fault.
#include "support/WholeRecords.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick::test;

namespace {

// Every row gets a folder of its own and is checked against the same three input lines. A row with
// an empty fault word must come out sound with the given record count; in the others the reported
// fault must contain the word, so a reworded message in the checker has to keep it.
TEST(WholeRecordCheck, FindsEachKindOfFault) {
    const std::string input = "ann@alpha.example\r\nbob@Beta.example\nno address\r\n";
    const struct {
        const char* name;
        Files files;
        // Left 0 in the faulty rows, where it is not compared.
        std::size_t records; // when sound
        const char* fault;   // a word of the fault, or "" when sound
    } cases[] = {
        {"sound",
         {{"alpha.example.txt", "ann@alpha.example\r\n"}, {"beta.example.txt", ""}},
         1,
         ""},
        {"letter case of the name aside",
         {{"BETA.example.txt", "bob@Beta.example\r\nbob@Beta.example\r\n"}},
         2,
         ""},
        {"torn tail", {{"alpha.example.txt", "ann@alpha.example\r\nann@al"}}, 0, "torn"},
        {"LF alone", {{"alpha.example.txt", "ann@alpha.example\n"}}, 0, "torn"},
        {"no line of the input", {{"alpha.example.txt", "ann@alpha.exa\r\n"}}, 0, "no line"},
        {"glued to a fragment", {{"alpha.example.txt", "annann@alpha.example\r\n"}}, 0, "no line"},
        {"wrong file", {{"beta.example.txt", "ann@alpha.example\r\n"}}, 0, "landed in"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        for (const auto& [name, bytes] : c.files)
            WriteFile(dir / name, bytes);
        const WholeRecordCheck check = CheckWholeRecords(dir.Path().string(), LinesOf(input));
        // Holds for the faulty rows as well, and a file without a byte in it still counts: the
        // first row has two files but one record.
        EXPECT_EQ(check.files, c.files.size()) << c.name;
        if (*c.fault) {
            EXPECT_NE(check.fault.find(c.fault), std::string::npos)
                << c.name << ": " << check.fault;
        } else {
            EXPECT_TRUE(check.Sound()) << c.name << ": " << check.fault;
            EXPECT_EQ(check.records, c.records) << c.name;
        }
    }
    // A missing folder is sound, not a fault. A test that needs output to exist has to look at the
    // counts too, since Sound() alone passes when nothing was written.
    EXPECT_TRUE(CheckWholeRecords("/nonexistent/tarnwick", LinesOf(input)).Sound());
}

// After a kill, a file may end in the first part of one of its own records, nothing else.
TEST(WholeRecordCheck, AllowsATornTailOnlyWhereAKillLeavesOne) {
    const std::string input = "ann@alpha.example\r\nbob@beta.example\r\n";
    const struct {
        const char* tail;
        bool allowed;
    } cases[] = {
        {"ann@alpha.exa", true},
        {"ann@alpha.example\r", true},
        {"a", true},
        {"bob@beta.example", false}, // a record of another file
        {"ann@alpha.exz", false},
        {"zzz", false},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "alpha.example.txt", std::string("ann@alpha.example\r\n") + c.tail);
        const WholeRecordCheck check =
            CheckWholeRecords(dir.Path().string(), LinesOf(input), TornTail::Allowed);
        EXPECT_EQ(check.Sound(), c.allowed) << c.tail << ": " << check.fault;
        EXPECT_EQ(check.records, 1u) << c.tail;
        EXPECT_EQ(check.tornTails, c.allowed ? 1u : 0u) << c.tail;
        // The same bytes without TornTail::Allowed: even the tails accepted above must be a fault
        // by default.
        EXPECT_FALSE(CheckWholeRecords(dir.Path().string(), LinesOf(input)).Sound()) << c.tail;
    }
}

} // namespace
