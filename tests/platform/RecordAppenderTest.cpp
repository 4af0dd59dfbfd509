#include "platform/RecordAppender.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <stop_token>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A file that may not be written is refused with its reason, and nothing behind it is
// created or changed: links (to a file, dangling, to a folder), FIFOs, the list itself.
TEST(OutputFile, RefusesWhatIsNotAPlainFileOfItsOwn) {
    TempDir dir;
    namespace fs = std::filesystem;
    WriteFile(dir / "victim.txt", "mine\n");
    WriteFile(dir / "list.txt", "a@list\n");
    fs::create_symlink(dir / "victim.txt", dir / "link.txt");
    fs::create_symlink(dir / "created-by-link.txt", dir / "dangling.txt");
    fs::create_directory(dir / "folder");
    fs::create_symlink(dir / "folder", dir / "folder-link.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0666), 0);
    fs::create_hard_link(dir / "list.txt", dir / "list-again.txt");
    const int listFd = ::open((dir / "list.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(listFd, 0);
    const FileIdentity list = IdentityOf(listFd);
    ASSERT_TRUE(list.known);

    const struct {
        const char* name;
        const char* refusal;
    } cases[] = {
        {"link.txt", kRefusedLink},        {"dangling.txt", kRefusedLink},
        {"folder-link.txt", kRefusedLink}, {"fifo.txt", kRefusedNotRegular},
        {"list.txt", kRefusedTheList},     {"list-again.txt", kRefusedTheList},
    };
    for (const auto& c : cases) {
        OutputFile file;
        const AppendResult result = file.Open(AT_FDCWD, (dir / c.name).c_str(), list, kEndUnknown);
        EXPECT_EQ(result.status, AppendStatus::Refused) << c.name;
        EXPECT_STREQ(result.refusal, c.refusal) << c.name;
        EXPECT_EQ(DescribeAppendFailure(result), c.refusal) << c.name;
        EXPECT_EQ(file.Descriptor(), -1) << c.name;
    }
    ::close(listFd);
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "mine\n");
    EXPECT_EQ(ReadFile(dir / "list.txt"), "a@list\n");
    EXPECT_FALSE(FileExists(dir / "created-by-link.txt"));
    EXPECT_EQ(ListFolder(dir / "folder"), std::vector<std::string>{});
    EXPECT_EQ(AppendRecord(dir / "link.txt", "x\r\n").status, AppendStatus::Refused);
}

// While one writer holds a file open, no other can take its lock; closing gives it back.
TEST(OutputFile, HoldsAnExclusiveLockUntilClosed) {
    TempDir dir;
    const std::string path = dir / "shared.txt";
    const int other = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(other, 0);
    {
        OutputFile file;
        ASSERT_EQ(file.Open(AT_FDCWD, path.c_str(), {}).status, AppendStatus::Written);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
        EXPECT_EQ(errno, EWOULDBLOCK);
        ASSERT_EQ(file.Append("a@shared\r\n").status, AppendStatus::Written);
        EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), -1);
        ASSERT_EQ(file.Close().status, AppendStatus::Written);
    }
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
}

// A writer killed in the middle of a record leaves a fragment without its line end; the
// next record must start on a line of its own, and no byte already there may go.
TEST(OutputFile, EndsAnUnendedLastLineOnceWithoutRemovingAnything) {
    TempDir dir;
    // added: what goes in before the first new record, with CR LF and with LF line ends.
    // A lone CR at the end only lacks its LF.
    const struct {
        std::string before;
        std::string addedCrLf;
        std::string addedLf;
    } cases[] = {
        {"", "", ""},           {"a@d\r\n", "", ""},
        {"a@d\n", "", ""},      {"a@d\r\nAAAA", "\r\n", "\n"},
        {"AAAA\r", "\n", "\n"}, {"x", "\r\n", "\n"},
    };
    for (const auto& c : cases) {
        for (const std::string_view lineEnd : {"\r\n", "\n"}) {
            const std::string& added = lineEnd == "\n" ? c.addedLf : c.addedCrLf;
            const std::string record = "z@d" + std::string(lineEnd);
            const std::string path = dir / "d.txt";
            WriteFile(path, c.before);
            OutputFile file;
            ASSERT_EQ(file.Open(AT_FDCWD, path.c_str(), {}, kEndUnknown, lineEnd).status,
                      AppendStatus::Written);
            EXPECT_EQ(file.EndedLastLine(), !added.empty()) << c.before;
            ASSERT_EQ(file.Append(record).status, AppendStatus::Written);
            ASSERT_EQ(file.Close().status, AppendStatus::Written);
            EXPECT_EQ(ReadFile(path), c.before + added + record) << c.before;
            // Asked not to look, the file is appended to as it stands.
            WriteFile(path, c.before);
            ASSERT_EQ(AppendRecord(path, record).status, AppendStatus::Written);
            EXPECT_EQ(ReadFile(path), c.before + record);
        }
    }
}

// A writer that remembers where its own last write ended looks at the last byte only
// when the file has another size under the lock: then someone else wrote (and may have
// been killed mid-record), and the next record must still start on a line of its own.
TEST(OutputFile, LooksAtTheLastByteWhenSomeoneElseWroteSince) {
    TempDir dir;
    const std::string path = dir / "d.txt";
    const auto append = [&](std::int64_t knownEnd, std::string_view record) {
        OutputFile file;
        EXPECT_EQ(file.Open(AT_FDCWD, path.c_str(), {}, knownEnd).status, AppendStatus::Written);
        EXPECT_EQ(file.Append(record).status, AppendStatus::Written);
        const std::int64_t end = file.End();
        EXPECT_EQ(file.Close().status, AppendStatus::Written);
        return end;
    };
    WriteFile(path, "a@d\r\n");
    std::int64_t end = append(kEndUnknown, "b@d\r\n");
    EXPECT_EQ(end, 10);
    end = append(end, "c@d\r\n");
    EXPECT_EQ(end, 15);
    // Another writer's torn record behind this writer's last one.
    WriteFile(path, ReadFile(path) + "AAAA");
    end = append(end, "d@d\r\n");
    EXPECT_EQ(ReadFile(path), "a@d\r\nb@d\r\nc@d\r\nAAAA\r\nd@d\r\n");
    EXPECT_EQ(end, 26);
    // At the size it left, the file is taken as this writer left it: its last byte is not
    // read (a file that ends without a line end at that size was ended so by this writer).
    WriteFile(path, "x");
    EXPECT_EQ(append(1, "e@d\r\n"), 6);
    EXPECT_EQ(ReadFile(path), "xe@d\r\n");
}

// Another program that keeps a file locked must not make a job unstoppable: the wait
// asks whether to give up, says once that it is waiting, and, given up, writes nothing
// and keeps no hold of the file.
TEST(OutputFile, WaitForAHeldLockEndsWhenStopped) {
    TempDir dir;
    const std::string path = dir / "held.txt";
    LockHolder holder(path);
    int told = 0;
    std::stop_source stop;
    LockWait wait;
    wait.waiting = [&] {
        ++told;
        stop.request_stop();
    };
    wait.stop = stop.get_token();
    OutputFile file;
    const AppendResult result = file.Open(AT_FDCWD, path.c_str(), {}, kEndUnknown, "\r\n", &wait);
    EXPECT_EQ(result.status, AppendStatus::Stopped);
    EXPECT_EQ(DescribeAppendFailure(result), kStoppedWaiting);
    EXPECT_EQ(told, 1);
    EXPECT_EQ(file.Descriptor(), -1);
    EXPECT_EQ(ReadFile(path), "");
}

// A wait that is not given up ends with the lock once the other writer lets go.
TEST(OutputFile, WaitForAHeldLockEndsWhenItIsFreed) {
    TempDir dir;
    const std::string path = dir / "held.txt";
    LockHolder holder(path);
    int told = 0;
    LockWait wait;
    wait.waiting = [&] {
        ++told;
        holder.Release(); // returns once the holder is gone, and its lock with it
    };
    OutputFile file;
    ASSERT_EQ(file.Open(AT_FDCWD, path.c_str(), {}, kEndUnchecked, "\r\n", &wait).status,
              AppendStatus::Written);
    EXPECT_EQ(told, 1);
    ASSERT_EQ(file.Append("a@held\r\n").status, AppendStatus::Written);
    ASSERT_EQ(file.Close().status, AppendStatus::Written);
    EXPECT_EQ(ReadFile(path), "a@held\r\n");
}

// A file its owner made write-only cannot be looked at: it is appended to all the same.
TEST(OutputFile, WriteOnlyFileIsAppendedWithoutTheCheck) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads any file";
    TempDir dir;
    const std::string path = dir / "w.txt";
    WriteFile(path, "AAAA");
    ASSERT_EQ(::chmod(path.c_str(), 0200), 0);
    OutputFile file;
    ASSERT_EQ(file.Open(AT_FDCWD, path.c_str(), {}, kEndUnknown).status, AppendStatus::Written);
    EXPECT_FALSE(file.EndedLastLine());
    ASSERT_EQ(file.Append("z@w\r\n").status, AppendStatus::Written);
    ASSERT_EQ(file.Close().status, AppendStatus::Written);
    ::chmod(path.c_str(), 0600);
    EXPECT_EQ(ReadFile(path), "AAAAz@w\r\n");
}

} // namespace

namespace {

// What an output file holds from earlier runs: its line ends, a last line without its
// end, never a header; up to the byte limit a resumed run gives.
TEST(CountOutputRecords, CountsLineEndsAndALastLineWithoutItsEnd) {
    TempDir dir;
    const struct {
        const char* name;
        std::string bytes;
        std::string_view header;
        std::int64_t limit;
        std::int64_t records;
    } cases[] = {
        {"empty", "", {}, kWholeFile, 0},
        {"lf", "a@x\nb@x\n", {}, kWholeFile, 2},
        {"crlf", "a@x\r\nb@x\r\n", {}, kWholeFile, 2},
        {"unended", "a@x\nb@x", {}, kWholeFile, 2},
        {"lone-cr", "a@x\nb@x\r", {}, kWholeFile, 2},
        {"header", "mail\na@x\n", "mail", kWholeFile, 1},
        {"header-crlf", "mail\r\na@x\r\n", "mail", kWholeFile, 1},
        {"header-only", "mail", "mail", kWholeFile, 0},
        {"header-with-break", "\"ma\nil\"\na@x\n", "\"ma\nil\"", kWholeFile, 1},
        {"no-header-row", "mailbox@x\na@x\n", "mail", kWholeFile, 2},
        {"limit-at-a-line-end", "a@x\nb@x\nc@x\n", {}, 4, 1},
        {"limit-in-a-line", "a@x\nb@x\nc@x\n", {}, 6, 2},
        {"limit-zero", "a@x\n", {}, 0, 0},
        {"long", std::string(300000, 'a') + "\n" + std::string(300000, 'b'), {}, kWholeFile, 2},
    };
    for (const auto& c : cases) {
        WriteFile(dir / c.name, c.bytes);
        const RecordTally tally =
            CountOutputRecords(AT_FDCWD, (dir / c.name).c_str(), {}, c.header, c.limit);
        EXPECT_EQ(tally.opened.status, AppendStatus::Written) << c.name;
        EXPECT_FALSE(tally.missing) << c.name;
        EXPECT_EQ(tally.records, c.records) << c.name;
    }
    const RecordTally missing = CountOutputRecords(AT_FDCWD, (dir / "none").c_str(), {});
    EXPECT_EQ(missing.opened.status, AppendStatus::Written);
    EXPECT_TRUE(missing.missing);
    EXPECT_FALSE(FileExists(dir / "none"));
}

TEST(CountOutputRecords, RefusesWhatAnOutputFileMustNotBe) {
    TempDir dir;
    namespace fs = std::filesystem;
    WriteFile(dir / "victim.txt", "mine\n");
    fs::create_symlink(dir / "victim.txt", dir / "link.txt");
    ASSERT_EQ(::mkfifo((dir / "fifo.txt").c_str(), 0666), 0);
    const int listFd = ::open((dir / "victim.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(listFd, 0);
    const FileIdentity list = IdentityOf(listFd);
    const struct {
        const char* name;
        const char* refusal;
    } cases[] = {{"link.txt", kRefusedLink},
                 {"fifo.txt", kRefusedNotRegular},
                 {"victim.txt", kRefusedTheList}};
    for (const auto& c : cases) {
        const RecordTally tally = CountOutputRecords(AT_FDCWD, (dir / c.name).c_str(), list);
        EXPECT_EQ(tally.opened.status, AppendStatus::Refused) << c.name;
        EXPECT_STREQ(tally.opened.refusal, c.refusal) << c.name;
    }
    ::close(listFd);
}

// It reads under the file's lock: a writer holding it is waited for, until a stop.
TEST(CountOutputRecords, WaitsForAWritersLockUntilStopped) {
    TempDir dir;
    const std::string path = dir / "held.txt";
    WriteFile(path, "a@x\n");
    LockHolder holder(path);
    std::stop_source stop;
    stop.request_stop();
    LockWait wait;
    wait.stop = stop.get_token();
    const RecordTally tally = CountOutputRecords(AT_FDCWD, path.c_str(), {}, {}, kWholeFile, &wait);
    EXPECT_EQ(tally.opened.status, AppendStatus::Stopped);
}

} // namespace
