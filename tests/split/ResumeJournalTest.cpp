// A journal read back takes only entries this program could have written: a file number
// past the next one (a crafted or damaged entry whose checksum holds) ends the reading
// there, as a torn entry does, and never sizes anything by it.
#include "split/ResumeJournal.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

TEST(ResumeJournal, AFileNumberPastTheNextOneEndsTheReading) {
    TempDir dir;
    const int folder = ::open(dir.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const ListFingerprint list{"/list.txt", 10, 1, 2, 3};
    const struct {
        const char* name;
        std::uint32_t second; // the number of the second file touched
        std::size_t files;    // what the journal read back knows of
        std::int64_t lines;   // of its last checkpoint
    } cases[] = {
        {"the next number", 1, 2, 7}, {"one number again", 0, 1, 7},      {"a gap", 2, 1, 5},
        {"far past", 1u << 26, 1, 5}, {"the largest", 0xFFFFFFFFu, 1, 5},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("j-") + std::to_string(c.second);
        {
            ResumeJournal journal;
            ASSERT_EQ(journal.Create(folder, name, list, 9, {}), ResumeJournal::Status::Opened);
            const JournalTouch first{0, 0, "a.example.txt"};
            journal.Touch({&first, 1});
            journal.Checkpoint(5, 50, 5, {});
            const JournalTouch second{c.second, 0, "b.example.txt"};
            journal.Touch({&second, 1});
            journal.Checkpoint(7, 70, 7, {});
        }
        ResumeJournal journal;
        JournalState state;
        ASSERT_EQ(journal.Open(folder, name, state, {}), ResumeJournal::Status::Opened) << c.name;
        EXPECT_EQ(state.files.size(), c.files) << c.name;
        EXPECT_EQ(state.lines, c.lines) << c.name;
        EXPECT_EQ(state.files[0].name, "a.example.txt") << c.name;
    }
    ::close(folder);
}

} // namespace
