// The progress line's text: what a user reads while a big list is split.
#include "cli/ProgressLine.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tarnwick;

namespace {

// As the total, this value means a size not known in advance: the text then shows the MiB read
// instead of a percentage and leaves out the ETA.
constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

struct ProgressCase {
    SplitProgress progress;
    double seconds;
    std::string text;
};

class ProgressText : public testing::TestWithParam<ProgressCase> {};

TEST_P(ProgressText, ShowsShareRateCountAndTimeLeft) {
    const ProgressCase& c = GetParam();
    EXPECT_EQ(FormatProgress(c.progress, c.seconds), c.text);
}

// In the first row, 1000 lines in 2 s give 500 lines/s, and the 50 bytes left at 25 per second
// give 0:02. In the third, 72000 left at 10 per second make 7200 s, shown as 2:00:00.
INSTANTIATE_TEST_SUITE_P(
    Table, ProgressText,
    testing::Values(
        ProgressCase{{50, 100, 1000, 900, 800}, 2.0, " 50.0%  500 lines/s  800/900  ETA 0:02"},
        ProgressCase{
            {1, 3, 3'000'000, 2'900'000, 12}, 1.0, " 33.3%  3.0M lines/s  12/2900000  ETA 0:02"},
        ProgressCase{{10, 72010, 45'000, 40'000, 39'000},
                     1.0,
                     "  0.0%  45.0K lines/s  39000/40000  ETA 2:00:00"},
        ProgressCase{{100, 100, 7, 5, 5}, 1.0, "100.0%  7 lines/s  5/5"}, // nothing left
        ProgressCase{{0, 0, 0, 0, 0}, 0.0, "100.0%  0/0"},                // an empty list
        ProgressCase{{3 << 20, kUnknown, 10, 4, 2}, 2.0, "3.0 MiB read  5 lines/s  2/4"}));

TEST(ProgressLine, DrawsFirstAndErasesWhatItDrew) {
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    ProgressLine line(pipe[1]);
    line.Clear(); // nothing shown: nothing to erase
    line.Update({2, 2, 3, 4, 5});
    line.Clear();
    ::close(pipe[1]);
    char buffer[256];
    // With the write end closed, a line that drew nothing makes this read return 0 instead of
    // blocking.
    const ssize_t got = ::read(pipe[0], buffer, sizeof buffer);
    ::close(pipe[0]);
    ASSERT_GT(got, 0);
    const std::string shown(buffer, static_cast<std::size_t>(got));
    // The rate depends on the clock, so only the start and the end are compared.
    EXPECT_TRUE(shown.starts_with("\r100.0%")) << shown;
    EXPECT_TRUE(shown.ends_with("  5/4\x1b[K\r\x1b[K")) << shown;
}

} // namespace
