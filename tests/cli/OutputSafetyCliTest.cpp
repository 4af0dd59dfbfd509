// tarnwick-split where an output file must not be written as it stands: a link planted in
// the output folder, the list inside its own output folder, a fragment a killed run left.
// The records are lost (exit 3) with the file and the reason named, or the fragment is
// ended on a line of its own and the file named.
#include "support/ChildProcess.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;
// A list that feeds on itself must still end if the guard against it fails.
constexpr long kFileSizeLimit = 1 << 20;

ProcessResult RunSplit(const std::vector<std::string>& args, const std::string& cwd = {}) {
    ChildProcess child(kProgram, args);
    child.SetWorkingDirectory(cwd);
    child.SetFileSizeLimit(kFileSizeLimit);
    child.Start();
    return child.Wait();
}

bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

class Modes : public testing::TestWithParam<std::vector<std::string>> {};

std::string ModeName(const testing::TestParamInfo<std::vector<std::string>>& mode) {
    return mode.index == 0 ? "PerRecord" : "Fast";
}

TEST_P(Modes, LinkInTheOutputFolderIsNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "outside");
    WriteFile(dir / "outside/victim.txt", "victim\n");
    fs::create_symlink("../outside/victim.txt", dir / "out/evil.example.txt");
    fs::create_symlink("../outside/made.txt", dir / "out/dangling.example.txt");
    WriteFile(dir / "list.txt", "a@evil.example\r\nb@dangling.example\r\nc@fine.example\r\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-o", dir / "out", dir / "list.txt"});
    const ProcessResult r = RunSplit(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "3/3 done\n");
    EXPECT_TRUE(Has(r.err, "2 accepted line(s) could not be written")) << r.err;
    EXPECT_TRUE(Has(r.err, "\"" + (dir / "out/evil.example.txt") + "\": is a symbolic link"))
        << r.err;
    EXPECT_EQ(ReadFolder(dir / "outside"), (Files{{"victim.txt", "victim\n"}}));
    EXPECT_EQ(ReadFile(dir / "out/fine.example.txt"), "c@fine.example\r\n");
}

TEST_P(Modes, LinkedSingleFileIsNotFollowed) {
    TempDir dir;
    fs::create_directories(dir / "out");
    WriteFile(dir / "victim.txt", "victim\n");
    fs::create_symlink("../victim.txt", dir / "out/FilterMatched.txt");
    WriteFile(dir / "list.txt", "a@x\r\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-1", "-o", dir / "out", dir / "list.txt"});
    const ProcessResult r = RunSplit(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(ReadFile(dir / "victim.txt"), "victim\n");
}

// The list inside its output folder: without a guard it would be read on as it grows.
TEST_P(Modes, ListInsideTheOutputFolderIsNotFedOnItself) {
    TempDir dir;
    fs::create_directories(dir / "o");
    WriteFile(dir / "o/b.com.txt", "x@b.com\nx@b.com\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-o", dir / "o", dir / "o/b.com.txt"});
    ProcessResult r = RunSplit(args);
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(r.out, "2/2 done\n");
    EXPECT_TRUE(Has(r.err, "\"" + (dir / "o/b.com.txt") + "\": is the list being split")) << r.err;
    EXPECT_EQ(ReadFile(dir / "o/b.com.txt"), "x@b.com\nx@b.com\n");

    // The single file of the default folder, given as the list.
    fs::create_directories(dir / "Result");
    WriteFile(dir / "Result/FilterMatched.txt", "x@b.com\r\n");
    args = GetParam();
    args.insert(args.end(), {"-1", "Result/FilterMatched.txt"});
    r = RunSplit(args, dir.Path().string());
    EXPECT_EQ(r.exitCode, 3) << r.err;
    EXPECT_EQ(ReadFile(dir / "Result/FilterMatched.txt"), "x@b.com\r\n");
}

// A record torn by a killed run is not glued to the next run's first record.
TEST_P(Modes, FragmentIsEndedBeforeTheNextRecordAndNamed) {
    TempDir dir;
    fs::create_directories(dir / "big/o");
    const std::string path = dir / "big/o/d2.example.txt";
    WriteFile(path, "a@d2.example\r\nAAAAAAAA");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-o", dir / "big/o", "-"});
    ChildProcess child(kProgram, args);
    child.UseInputPipe();
    child.Start();
    child.WriteInput("zzz@d2.example\n");
    child.CloseInput();
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(path), "a@d2.example\r\nAAAAAAAA\r\nzzz@d2.example\r\n");
    EXPECT_TRUE(Has(r.err, "\"" + path + "\" did not end with a line end")) << r.err;
}

// A file that another program keeps locked must not make a run unstoppable: the run says
// which file it waits for, and a signal ends the wait; that record counts as not written.
TEST_P(Modes, AHeldLockDoesNotHoldUpAStop) {
    const struct {
        int signal;
        int exitCode;
    } stops[] = {{SIGTERM, 143}, {SIGINT, 130}};
    for (const auto& stop : stops) {
        TempDir dir;
        fs::create_directories(dir / "lk");
        const std::string held = dir / "lk/x.com.txt";
        WriteFile(dir / "list.txt", "a@free.example\r\nb@x.com\r\n");
        LockHolder holder(held);
        std::vector<std::string> args = GetParam();
        args.insert(args.end(), {"-o", dir / "lk", dir / "list.txt"});
        ChildProcess child(kProgram, args);
        child.Start();
        ASSERT_TRUE(child.WaitForError("waiting for \"" + held + "\""));
        child.Signal(stop.signal);
        ProcessResult r;
        ASSERT_TRUE(child.WaitWithin(std::chrono::seconds(20), r)) << "a stop did not end the wait";
        EXPECT_EQ(r.exitCode, stop.exitCode) << r.err;
        EXPECT_EQ(r.out, "2/2 done\n");
        EXPECT_TRUE(Has(r.err, "1: stopped while waiting for its lock")) << r.err;
        EXPECT_EQ(ReadFile(dir / "lk/free.example.txt"), "a@free.example\r\n");
        EXPECT_EQ(ReadFile(held), "");
    }
}

// A lock held on one file while fast mode writes a batch behind the gathering: the writing
// thread waits, the gathering soon waits for it, and a signal still ends the run. What was
// read is written, in list order, or counted as not written; nothing is counted twice.
// Few domains, so that the first batch is handed over before the blocks run out.
TEST(FastWriteBehind, AHeldLockDoesNotHoldUpAStopAndTheCountsAddUp) {
    TempDir dir;
    fs::create_directories(dir / "out");
    const std::string held = dir / "out/d3.example.txt";
    std::string list;
    std::map<std::string, std::string> byDomain;
    for (int i = 0; i < 60000; ++i) {
        const std::string domain = "d" + std::to_string(i % 5) + ".example";
        const std::string record = "user" + std::to_string(i) + "@" + domain + "\r\n";
        list += record;
        byDomain[domain + ".txt"] += record;
    }
    WriteFile(dir / "list.txt", list);
    LockHolder holder(held);
    ChildProcess child(kProgram, {"--fast", "--buffer", "64K", "--summary=json", "-o", dir / "out",
                                  dir / "list.txt"});
    child.Start();
    ASSERT_TRUE(child.WaitForError("waiting for \"" + held + "\""));
    child.Signal(SIGINT);
    ProcessResult r;
    ASSERT_TRUE(child.WaitWithin(std::chrono::seconds(20), r)) << "a stop did not end the wait";
    EXPECT_EQ(r.exitCode, 130) << r.err;
    const nlohmann::json summary = nlohmann::json::parse(r.out);
    const std::int64_t matched = summary["matched"];
    const std::int64_t written = summary["written"];
    const std::int64_t notWritten = summary["not_written"]["records"];
    EXPECT_GT(notWritten, 0);
    EXPECT_EQ(written + notWritten, matched) << r.out;
    EXPECT_EQ(ReadFile(held), "");
    std::int64_t onDisk = 0;
    for (const auto& [name, bytes] : ReadFolder(dir / "out")) {
        EXPECT_TRUE(byDomain[name].starts_with(bytes)) << name << " is not in list order";
        onDisk += std::count(bytes.begin(), bytes.end(), '\n');
    }
    EXPECT_EQ(onDisk, written);
    for (const auto& file : summary["files"]) {
        const std::string bytes = ReadFile(dir / ("out/" + file["name"].get<std::string>()));
        EXPECT_EQ(std::count(bytes.begin(), bytes.end(), '\n'), file["records"].get<std::int64_t>())
            << file["name"];
    }
}

// A write that fails (here a file size limit; a full disk goes the same way) ends the run
// with exit 1, but the summary still adds up: every accepted line is written or counted as
// not written, by reason, in every summary format.
TEST_P(Modes, CountsAddUpWhenAWriteFails) {
    TempDir dir;
    std::string list;
    for (int i = 0; i < 20000; ++i)
        list += "user" + std::to_string(i) + "@d" + std::to_string(i % 7) + ".example\r\n";
    WriteFile(dir / "list.txt", list);
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--buffer", "16K"}}) {
        if (!extra.empty() && GetParam().size() == 1)
            continue; // --buffer means fast mode
        const std::string out = dir / ("out" + std::to_string(extra.size()));
        std::vector<std::string> args = GetParam();
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"--summary=json", "-o", out, dir / "list.txt"});
        ChildProcess child(kProgram, args);
        child.SetFileSizeLimit(50000);
        child.Start();
        const ProcessResult r = child.Wait();
        EXPECT_EQ(r.exitCode, 1) << r.err;
        const nlohmann::json summary = nlohmann::json::parse(r.out);
        const std::int64_t matched = summary["matched"];
        const std::int64_t written = summary["written"];
        const std::int64_t notWritten = summary["not_written"]["records"];
        EXPECT_GT(notWritten, 0) << r.out;
        EXPECT_EQ(written + notWritten, matched) << r.out;
        std::int64_t byReason = 0;
        for (const auto& reason : summary["not_written"]["reasons"])
            byReason += reason["records"].get<std::int64_t>();
        EXPECT_EQ(byReason, notWritten) << r.out;
        EXPECT_EQ(summary["not_written"]["reasons"][0]["reason"], "File too large") << r.out;
        std::int64_t onDisk = 0;
        for (const auto& [name, bytes] : ReadFolder(out))
            onDisk += std::count(bytes.begin(), bytes.end(), '\n');
        EXPECT_EQ(onDisk, written);
        EXPECT_TRUE(
            Has(r.err, std::to_string(notWritten) + " accepted line(s) could not be written"))
            << r.err;
    }
}

// Where the file system has no locks, records are still appended, and the run says so
// once, not per file or record.
TEST_P(Modes, AFileSystemWithoutLocksIsNamedOnce) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x.example\r\nb@y.example\r\nc@x.example\r\n");
    std::vector<std::string> args = GetParam();
    args.insert(args.end(), {"-o", dir / "out", dir / "list.txt"});
    ChildProcess child(kProgram, args);
    child.SetEnvironment(
        {std::string("LD_PRELOAD=") + NO_FILE_LOCKS, "ASAN_OPTIONS=verify_asan_link_order=0"});
    child.Start();
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "3/3 done\n");
    EXPECT_EQ(r.err, "tarnwick-split: the file system of \"" + (dir / "out/x.example.txt") +
                         "\" has no file locks: records are appended without one\n");
    EXPECT_EQ(ReadFolder(dir / "out"), (Files{{"x.example.txt", "a@x.example\r\nc@x.example\r\n"},
                                              {"y.example.txt", "b@y.example\r\n"}}));
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Modes,
                         testing::Values(std::vector<std::string>{"-q"},
                                         std::vector<std::string>{"-q", "--fast"}),
                         ModeName);

} // namespace
