// tarnwick-split under faults and bad input: every case ends with a clear word on
// standard error and an honest exit code, and no output file holds a torn record.
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/WholeRecords.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

// The macro must expand to the path of the built program as a string. Cases that run the child as
// another user start the path ProgramForUser returns instead.
const std::string kProgram = TARNWICK_SPLIT;

// Every output file holds whole records, each a line of the input in its domain's file.
std::size_t ExpectWholeRecords(const std::string& folder, const std::string& input) {
    // Faults are reported with EXPECT because gtest's ASSERT returns without a value and so cannot
    // stand in a function that returns the count. Callers compare the count themselves.
    const WholeRecordCheck check = CheckWholeRecords(folder, LinesOf(input));
    EXPECT_TRUE(check.Sound()) << check.fault;
    return check.records;
}

// A folder other users may enter, for children run as nobody.
void OpenUp(const TempDir& dir) {
    // The mode is replaced, not added to: 0777 lets a child under another user enter the folder
    // and also make its output folder in it.
    fs::permissions(dir.Path(), fs::perms::all);
}

TEST(Faults, OutputFolderIsAFile) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x\nb@y\n");
    WriteFile(dir / "out", "in the way");
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    // Found before the list is read: nothing counted, the folder and the reason named.
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so an extra line would fail the test too. The
    // folder is named with a slash at its end, though it was passed without one.
    EXPECT_EQ(r.err, "tarnwick-split: cannot use the output folder \"" + (dir / "out") +
                         "/\": Not a directory\n");
    EXPECT_EQ(ReadFile(dir / "out"), "in the way");
}

TEST(Faults, ReadOnlyOutputFolder) {
    TempDir dir;
    OpenUp(dir);
    std::string whyNot;
    // An empty path means the program cannot be run as that user here, and whyNot then holds the
    // reason shown with the skip.
    const std::string program = ProgramForUser(kProgram, dir.Path().string(), kNobody, whyNot);
    if (program.empty())
        GTEST_SKIP() << whyNot;
    WriteFile(dir / "list.txt", "a@x\nb@y\n");
    fs::create_directory(dir / "out");
    // Nobody gets the write bit, while others may still list and enter the folder, so the refusal
    // can only come from creating something in it. The child must not be root, which these bits
    // would not stop.
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::others_read |
                                     fs::perms::others_exec);
    // The list is opened to everyone so that the output folder stays the only thing that can be
    // refused.
    fs::permissions(dir / "list.txt", fs::perms::all);
    ChildProcess child(program, {"-o", dir / "out", dir / "list.txt"});
    child.SetUser(kNobody);
    child.Start();
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_NE(
        r.err.find("cannot use the output folder \"" + (dir / "out") + "/\": Permission denied"),
        std::string::npos)
        << r.err;
    EXPECT_TRUE(ListFolder(dir / "out").empty());
}

// --dedupe=folder must not take a file it cannot read for one holding no addresses: the run
// ends, and what it had written before stays whole.
TEST(Faults, DedupeFolderEndsAtAFileItCannotRead) {
    TempDir dir;
    OpenUp(dir);
    std::string whyNot;
    const std::string program = ProgramForUser(kProgram, dir.Path().string(), kNobody, whyNot);
    if (program.empty())
        GTEST_SKIP() << whyNot;
    // The order matters. The first address goes to a domain with no file yet, the second is the
    // first to need the unreadable file, and the third would show up in open.example.txt if the
    // run went on past the error.
    WriteFile(dir / "list.txt", "a@open.example\nb@shut.example\nc@open.example\n");
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms::all);
    WriteFile(dir / "out/shut.example.txt", "b@shut.example\r\n");
    // Write permission without read: a run that only opened the file for appending would succeed,
    // so the failure has to come from reading the addresses it holds.
    fs::permissions(dir / "out/shut.example.txt",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write);
    fs::permissions(dir / "list.txt", fs::perms::all);
    for (const char* mode : {"", "--fast"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"--dedupe=folder", "-q", "-o", dir / "out",
                                         dir / "list.txt"};
        if (*mode)
            args.push_back(mode);
        ChildProcess child(program, args);
        child.SetUser(kNobody);
        child.Start();
        const ProcessResult r = child.Wait();
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find("cannot read the records of \"" + (dir / "out") +
                             "/shut.example.txt\" for --dedupe=folder: Permission denied"),
                  std::string::npos)
            << r.err;
        // The record before it was written, the one after it never read.
        EXPECT_EQ(ReadFile(dir / "out/open.example.txt"), "a@open.example\r\n");
        // Each pass must start from the same folder. Left in place, the first pass's file would
        // satisfy the check above even if the second pass wrote nothing.
        fs::remove(dir / "out/open.example.txt");
    }
    // The owner gets read permission back, since a test process that is not root could not open
    // the file for the check below.
    fs::permissions(dir / "out/shut.example.txt", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(ReadFile(dir / "out/shut.example.txt"), "b@shut.example\r\n");
}

TEST(Faults, FullDiskLeavesWholeRecordsAndFails) {
    TempDir dir;
    std::string input;
    for (int i = 0; i < 2000; ++i)
        input += "user" + std::to_string(i) + "@d" + std::to_string(i % 7) + "\n";
    WriteFile(dir / "list.txt", input);
    ChildProcess child(kProgram, {"-o", dir / "out", dir / "list.txt"});
    // A file size limit stands in for the full disk, as it makes writes fail part-way. The 2000
    // records spread over 7 domains come to about 3,500 bytes a file, so every file would outgrow
    // it.
    child.SetFileSizeLimit(1000);
    child.Start();
    const ProcessResult r = child.Wait();
    // Writing past the limit also raises SIGXFSZ, which ends a process by default. The split has
    // to get the error back from the write and exit by itself.
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Write file \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed: File too large"), std::string::npos) << r.err;
    EXPECT_GT(ExpectWholeRecords(dir / "out", input), 0u);
}

TEST(Faults, InputThatCannotBeRead) {
    TempDir dir;
    OpenUp(dir);
    WriteFile(dir / "secret.txt", "a@x\n");
    // No read permission for anyone: as root the child runs as nobody, so it counts there too.
    fs::permissions(dir / "secret.txt", fs::perms::none);
    std::string whyNot;
    const std::string asNobody = ProgramForUser(kProgram, dir.Path().string(), kNobody, whyNot);
    const struct {
        const char* name;
        std::string path;
        int uid;
    } cases[] = {
        {"a folder", dir.Path().string(), -1},
        {"unreadable", dir / "secret.txt", kNobody},
        {"missing", dir / "missing.txt", -1},
    };
    for (const auto& c : cases) {
        if (c.uid >= 0 && asNobody.empty())
            continue; // skipped below, once the other cases have run
        // An output folder of its own, one the case's user may make.
        ChildProcess child(c.uid >= 0 ? asNobody : kProgram,
                           {"-o", dir / (std::string("out ") + c.name), c.path});
        child.SetUser(c.uid);
        child.Start();
        const ProcessResult r = child.Wait();
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name; // no count that reads as done
        EXPECT_NE(r.err.find("Open file \"" + c.path + "\" failed"), std::string::npos)
            << c.name << ": " << r.err;
    }
    // GTEST_SKIP returns from the test at once, so it stands after the loop, where the other cases
    // have had their turn.
    if (asNobody.empty())
        GTEST_SKIP() << "the unreadable list was not tried: " << whyNot;
}

TEST(Faults, FifoIsReadToItsEnd) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "list.fifo").c_str(), 0600), 0);
    ChildProcess child(kProgram, {"-o", dir / "out", dir / "list.fifo"});
    child.Start();
    {
        // Opening the write end waits for the reader, so this also syncs with the child.
        std::FILE* fifo = std::fopen((dir / "list.fifo").c_str(), "w");
        ASSERT_NE(fifo, nullptr);
        // One line ends in CRLF and the other in a bare LF; both records must come out ending in
        // CRLF.
        std::fputs("a@x\r\nb@x\n", fifo);
        // Closing the write end is what gives the child its end of file. It has to happen before
        // Wait, or both processes would wait for each other.
        std::fclose(fifo);
    }
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "2/2 done\n");
    EXPECT_EQ(ReadFile(dir / "out/x.txt"), "a@x\r\nb@x\r\n");
}

TEST(Faults, InputDeletedDuringTheSplitIsReadToItsEnd) {
    TempDir dir;
    std::string input;
    for (int i = 0; i < 20000; ++i)
        input += "u" + std::to_string(i) + "@d" + std::to_string(i % 50) + "\r\n";
    WriteFile(dir / "list.txt", input);
    ChildProcess child(kProgram, {"-o", dir / "out", dir / "list.txt"});
    child.Start();
    // The first line's domain is d0, so its file shows that the list is open and being read.
    // Removing the list then takes away only its name: the open descriptor still reaches the data.
    // The checks hold as well if the split has already finished.
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "out/d0.txt"); }));
    fs::remove(dir / "list.txt");
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "20000/20000 done\n");
    EXPECT_EQ(ExpectWholeRecords(dir / "out", input), 20000u);
}

TEST(Faults, LineOf200MegabytesIsWrittenWhole) {
    TempDir dir;
    std::string line(200u << 20, 'x');
    line += "@big.example";
    WriteFile(dir / "list.txt", "a@small\n" + line + "\r\nb@small\n");
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3/3 done\n");
    // The line is 209,715,200 letters plus the 12 bytes of "@big.example"; the 2 added are its
    // CRLF, 209,715,214 in all. The short records around it show that reading finds the line ends
    // on both sides.
    EXPECT_EQ(fs::file_size(dir / "out/big.example.txt"), line.size() + 2);
    EXPECT_EQ(ReadFile(dir / "out/small.txt"), "a@small\r\nb@small\r\n");
}

TEST(Faults, BinaryInputStaysInsideTheOutputFolder) {
    TempDir dir;
    std::mt19937 random(3);
    std::string input;
    // An '@' at every 97th byte gives thousands of would-be addresses, and the random bytes
    // between them include slashes, dots, NULs and line ends, which end up in the domains. The
    // fixed seed repeats the same input on each run.
    for (int i = 0; i < 1 << 20; ++i)
        input += static_cast<char>(i % 97 == 0 ? '@' : random() % 256);
    WriteFile(dir / "list.bin", input);
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.bin"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
    // The walk covers the whole temporary folder, so a file written beside the output folder is
    // seen. Entries must also lie directly in the output folder, so a domain with a slash may not
    // make a subfolder with files in it.
    for (const auto& entry : fs::recursive_directory_iterator(dir.Path())) {
        const std::string path = entry.path().string();
        EXPECT_TRUE(path == dir / "list.bin" || path == dir / "out" ||
                    entry.path().parent_path() == fs::path(dir / "out"))
            << path;
    }
}

TEST(Faults, Utf16ListCountsNothing) {
    TempDir dir;
    const std::string ascii = "ann@alpha.example\r\nbob@beta.example\r\n";
    // The little-endian byte order mark, then each character followed by a NUL: "@a" becomes 40 00
    // 61 00. The '@' bytes are still there, so a split that looked for nothing else would count
    // two records.
    std::string utf16 = "\xFF\xFE";
    for (char c : ascii) {
        utf16 += c;
        utf16 += '\0';
    }
    WriteFile(dir / "list.txt", utf16);
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "0/0 done\n");
    EXPECT_TRUE(ListFolder(dir / "out").empty());
}

TEST(Faults, HundredThousandDomains) {
    TempDir dir;
    std::string input;
    // Each domain gets one record and so a file of its own, far more files than a process may
    // usually hold open at once.
    for (int i = 0; i < 100000; ++i)
        input += "u@domain" + std::to_string(i) + ".example\n";
    WriteFile(dir / "list.txt", input);
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "100000/100000 done\n");
    EXPECT_EQ(ListFolder(dir / "out").size(), 100000u);
    EXPECT_EQ(ReadFile(dir / "out/domain99999.example.txt"), "u@domain99999.example\r\n");
}

} // namespace

namespace {

// Past 2 GiB, where 32-bit positions would fail. The file is mostly holes: a LF every
// MiB keeps each line small; the one address sits beyond the 2 GiB mark.
TEST(Faults, ListLargerThanTwoGigabytes) {
    TempDir dir;
    const std::string path = dir / "big.txt";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const off_t mib = 1 << 20;
    // The line feeds sit on the last byte of each MiB, 2112 of them, from offset 1,048,575 up to
    // the byte just before the address. The holes between read as NULs, with no '@', so these
    // lines count as no records.
    for (off_t at = mib - 1; at < (off_t{2} << 30) + 64 * mib; at += mib)
        ASSERT_EQ(::pwrite(fd, "\n", 1, at), 1);
    const std::string tail = "ann@big.example\r\n";
    // off_t{2} makes the shift 64 bits wide, as 2 << 30 does not fit an int. The address starts at
    // 2,214,592,512, past 2^31 and right after a line feed, so it is a line of its own.
    const off_t end = (off_t{2} << 30) + 64 * mib;
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), end), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1/1 done\n");
    EXPECT_EQ(ReadFile(dir / "out/big.example.txt"), "ann@big.example\r\n");
}

} // namespace
