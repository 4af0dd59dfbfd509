// tarnwick-split under faults and bad input: every case ends with a clear word on
// standard error and an honest exit code, and no output file holds a torn record.
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

std::string Lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Every file in folder is a run of whole records (line + CR LF), each record a line of
// the input whose domain names that file (letter case aside). Returns the record count.
std::size_t ExpectWholeRecords(const std::string& folder, const std::set<std::string>& lines) {
    std::size_t records = 0;
    for (const std::string& name : ListFolder(folder)) {
        const std::string bytes = ReadFile(folder + "/" + name);
        EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n")) << name << " ends mid-record";
        std::size_t start = 0;
        while (start < bytes.size()) {
            const std::size_t end = bytes.find("\r\n", start);
            if (end == std::string::npos)
                break;
            const std::string record = bytes.substr(start, end - start);
            EXPECT_TRUE(lines.count(record)) << name << ": not a line of the input";
            const std::string domain = record.substr(record.find('@') + 1);
            EXPECT_EQ(Lower(domain + ".txt"), Lower(name));
            ++records;
            start = end + 2;
        }
    }
    return records;
}

// A folder other users may enter, for children run as nobody.
void OpenUp(const TempDir& dir) {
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
    EXPECT_EQ(r.err, "tarnwick-split: cannot use the output folder \"" + (dir / "out") +
                         "/\": Not a directory\n");
    EXPECT_EQ(ReadFile(dir / "out"), "in the way");
}

TEST(Faults, ReadOnlyOutputFolder) {
    TempDir dir;
    OpenUp(dir);
    WriteFile(dir / "list.txt", "a@x\nb@y\n");
    fs::create_directory(dir / "out");
    fs::permissions(dir / "out", fs::perms::owner_read | fs::perms::owner_exec |
                                     fs::perms::group_read | fs::perms::others_read |
                                     fs::perms::others_exec);
    fs::permissions(dir / "list.txt", fs::perms::all);
    ChildProcess child(kProgram, {"-o", dir / "out", dir / "list.txt"});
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

TEST(Faults, FullDiskLeavesWholeRecordsAndFails) {
    TempDir dir;
    std::string input;
    std::set<std::string> lines;
    for (int i = 0; i < 2000; ++i) {
        const std::string line = "user" + std::to_string(i) + "@d" + std::to_string(i % 7);
        input += line + "\n";
        lines.insert(line);
    }
    WriteFile(dir / "list.txt", input);
    ChildProcess child(kProgram, {"-o", dir / "out", dir / "list.txt"});
    child.SetFileSizeLimit(1000);
    child.Start();
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Write file \""), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("failed: File too large"), std::string::npos) << r.err;
    EXPECT_GT(ExpectWholeRecords(dir / "out", lines), 0u);
}

TEST(Faults, InputThatCannotBeRead) {
    TempDir dir;
    OpenUp(dir);
    WriteFile(dir / "secret.txt", "a@x\n");
    fs::permissions(dir / "secret.txt", fs::perms::owner_read | fs::perms::owner_write);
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
        // An output folder of its own, one the case's user may make.
        ChildProcess child(kProgram, {"-o", dir / (std::string("out ") + c.name), c.path});
        child.SetUser(c.uid);
        child.Start();
        const ProcessResult r = child.Wait();
        EXPECT_EQ(r.exitCode, 1) << c.name;
        EXPECT_EQ(r.out, "0/0 done\n") << c.name;
        EXPECT_NE(r.err.find("Open file \"" + c.path + "\" failed"), std::string::npos)
            << c.name << ": " << r.err;
    }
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
        std::fputs("a@x\r\nb@x\n", fifo);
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
    std::set<std::string> lines;
    for (int i = 0; i < 20000; ++i) {
        const std::string line = "u" + std::to_string(i) + "@d" + std::to_string(i % 50);
        input += line + "\r\n";
        lines.insert(line);
    }
    WriteFile(dir / "list.txt", input);
    ChildProcess child(kProgram, {"-o", dir / "out", dir / "list.txt"});
    child.Start();
    ASSERT_TRUE(WaitFor([&] { return fs::exists(dir / "out/d0.txt"); }));
    fs::remove(dir / "list.txt");
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "20000/20000 done\n");
    EXPECT_EQ(ExpectWholeRecords(dir / "out", lines), 20000u);
}

TEST(Faults, LineOf200MegabytesIsWrittenWhole) {
    TempDir dir;
    std::string line(200u << 20, 'x');
    line += "@big.example";
    WriteFile(dir / "list.txt", "a@small\n" + line + "\r\nb@small\n");
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3/3 done\n");
    EXPECT_EQ(fs::file_size(dir / "out/big.example.txt"), line.size() + 2);
    EXPECT_EQ(ReadFile(dir / "out/small.txt"), "a@small\r\nb@small\r\n");
}

TEST(Faults, BinaryInputStaysInsideTheOutputFolder) {
    TempDir dir;
    std::mt19937 random(3);
    std::string input;
    for (int i = 0; i < 1 << 20; ++i)
        input += static_cast<char>(i % 97 == 0 ? '@' : random() % 256);
    WriteFile(dir / "list.bin", input);
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.bin"});
    EXPECT_EQ(r.signal, 0);
    EXPECT_TRUE(r.exitCode == 0 || r.exitCode == 3) << r.err;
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
    for (off_t at = mib - 1; at < (off_t{2} << 30) + 64 * mib; at += mib)
        ASSERT_EQ(::pwrite(fd, "\n", 1, at), 1);
    const std::string tail = "ann@big.example\r\n";
    const off_t end = (off_t{2} << 30) + 64 * mib;
    ASSERT_EQ(::pwrite(fd, tail.data(), tail.size(), end), static_cast<ssize_t>(tail.size()));
    ::close(fd);
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1/1 done\n");
    EXPECT_EQ(ReadFile(dir / "out/big.example.txt"), "ann@big.example\r\n");
}

} // namespace
