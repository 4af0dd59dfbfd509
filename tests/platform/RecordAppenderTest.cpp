#include "RecordAppender.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <sys/resource.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

TEST(RecordAppender, CreatesThenAppendsNeverTruncates) {
    TempDir dir;
    const std::string path = dir / "beta.txt";
    EXPECT_EQ(AppendRecord(path, "a@beta\r\n").status, AppendStatus::Written);
    EXPECT_EQ(AppendRecord(path, "b@beta\r\n").status, AppendStatus::Written);
    EXPECT_EQ(ReadFile(path), "a@beta\r\nb@beta\r\n");
}

TEST(RecordAppender, RefusesLongPathsAndMissingFolders) {
    TempDir dir;
    // The file system's own limit: 255 bytes per name.
    const std::string longPath = dir.Folder() + std::string(256, 'a');
    const AppendResult tooLong = AppendRecord(longPath, "x\r\n");
    EXPECT_EQ(tooLong.status, AppendStatus::OpenFailed);
    EXPECT_EQ(tooLong.error, ENAMETOOLONG);
    const AppendResult missing = AppendRecord(dir / "no/such.txt", "x\r\n");
    EXPECT_EQ(missing.status, AppendStatus::OpenFailed);
    EXPECT_EQ(missing.error, ENOENT);
}

// A record that crosses the file size limit is written only in part by the system;
// the part must be taken back so the file holds whole records only.
TEST(RecordAppender, ShortWriteIsRolledBack) {
    TempDir dir;
    const std::string path = dir / "beta.txt";
    ASSERT_EQ(AppendRecord(path, "0123456789\r\n").status, AppendStatus::Written);

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 20;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const AppendResult crossing = AppendRecord(path, "abcdefghijklmnop\r\n");
    const AppendResult beyond = AppendRecord(path, "abcdefghijklmnop\r\n");
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(crossing.status, AppendStatus::WriteFailed);
    EXPECT_EQ(beyond.status, AppendStatus::WriteFailed);
    EXPECT_EQ(ReadFile(path), "0123456789\r\n");
}

} // namespace
