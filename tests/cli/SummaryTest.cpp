// The summary's formats: names a terminal cannot be driven by, bars that add up, TSV
// fields that keep their columns.
#include "cli/Summary.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace tarnwick;

namespace {

struct NameCase {
    const char* locale;
    std::string name;
    std::string shown;
};

class Visible : public testing::TestWithParam<NameCase> {};

TEST_P(Visible, ControlBytesBecomeEscapes) {
    const NameCase& c = GetParam();
    // A later setlocale() call may overwrite the string returned here, so it is copied before the
    // locale changes.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, c.locale))
        GTEST_SKIP() << "no locale " << c.locale;
    // EXPECT, not ASSERT: a mismatch must still reach the call that restores the locale, which the
    // whole process shares.
    EXPECT_EQ(VisibleName(c.name), c.shown);
    std::setlocale(LC_ALL, previous.c_str());
}

// The bytes C2 9B stay as they are in the C locale but are escaped in UTF-8, where they encode the
// control character U+009B. Backslashes are doubled, so a name that spells out \x1b differs from
// one with a real ESC byte. The NUL row passes a length because a plain literal would end at the
// NUL.
INSTANTIATE_TEST_SUITE_P(
    Table, Visible,
    testing::Values(NameCase{"C", "plain.example", "plain.example"},
                    NameCase{"C", "\x1b[2Jwipe", "\\x1b[2Jwipe"},
                    NameCase{"C", "bell\x07\r\n\t", "bell\\x07\\x0d\\x0a\\x09"},
                    NameCase{"C", std::string("nul\0", 4), "nul\\x00"},
                    NameCase{"C", "del\x7f", "del\\x7f"},
                    NameCase{"C", "back\\slash", "back\\\\slash"},
                    NameCase{"C", "\xc2\x9b", "\xc2\x9b"}, // bytes of no UTF-8 terminal
                    NameCase{"C.UTF-8",
                             "csi\xc2\x9b"
                             "31m",
                             "csi\\xc2\\x9b31m"},
                    NameCase{"C.UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"}));

SplitJobResult ThreeFiles() {
    SplitJobResult result;
    result.nTotal = result.nMatched = 10;
    // These are not in order of records, so the expected texts also show the sorting.
    result.arrFiles = {{"b.txt", 2}, {"a.txt", 7}, {"c\tx.txt", 1}};
    return result;
}

TEST(Summary, BarsShowEachShareOfTheRecordsWritten) {
    // A full bar is 30 cells: 7 of 10 records fill 21, 2 fill 6 and 1 fills 3.
    const std::string text = FormatSummary(ThreeFiles(), 10, false, true);
    EXPECT_EQ(text, "files written: 3\n"
                    "top 3 by records:\n"
                    "  7  #####################           70.0%  a\n"
                    "  2  ######                          20.0%  b\n"
                    "  1  ###                             10.0%  c\\x09x\n");
}

TEST(Summary, TsvKeepsItsColumns) {
    SplitJobResult result = ThreeFiles();
    result.nLost = 3;
    result.arrLosses = {{"File name too long", 3}};
    // This brings the written count to 7 + 2 + 1 + 1 = 11 while counted stays at 10. The file ties
    // with c\tx.txt at one record, and the name then decides the order.
    result.arrFiles.push_back({"back\\slash\r\x1b.txt", 1});
    EXPECT_EQ(FormatSummaryTsv(result), "kind\tname\trecords\n"
                                        "counted\t\t10\n"
                                        "matched\t\t10\n"
                                        "written\t\t11\n"
                                        "appended_files\t\t0\n"
                                        "not_written\tFile name too long\t3\n"
                                        "file\ta.txt\t7\n"
                                        "file\tb.txt\t2\n"
                                        "file\tback\\\\slash\\r\\x1b.txt\t1\n"
                                        "file\tc\\tx.txt\t1\n");
}

} // namespace
