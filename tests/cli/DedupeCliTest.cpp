// tarnwick-split --dedupe: duplicates are counted, told to the rejects file and are no
// failure; --dedupe=folder takes in what earlier runs wrote, also while another run
// writes the same folder; its bound ends a run loudly with every record whole.
#include "support/ChildProcess.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

TEST(DedupeCli, OnlyDuplicatesAndFilteredUnwrittenExitsZero) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x.com\ndrop@x.com\na@X.COM\nA@x.com\nb@y.com\nb@y.com\n");
    for (const char* mode : {"", "--fast", "--dry-run"}) {
        SCOPED_TRACE(mode);
        const std::string rejects = dir / (std::string("rejects") + mode + ".tsv");
        std::vector<std::string> args = {
            "--dedupe",      "-x",    "drop", "--summary=json",
            "--rejects",     rejects, "-o",   dir / (std::string("out") + mode),
            dir / "list.txt"};
        if (*mode)
            args.push_back(mode);
        const ProcessResult r = RunProcess(kProgram, args, {"LC_ALL=C"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        const nlohmann::json summary = nlohmann::json::parse(r.out);
        EXPECT_EQ(summary["duplicates"], 2);
        EXPECT_EQ(summary["rejected"]["duplicate"], 2);
        EXPECT_EQ(summary["not_written"]["records"], 0);
        EXPECT_EQ(summary["matched"], 5);
        EXPECT_EQ(summary["written"], 3);
        EXPECT_EQ(Lines(ReadFile(rejects)),
                  (std::vector<std::string>{"filtered\t2\tdrop@x.com\r", "duplicate\t3\ta@X.COM\r",
                                            "duplicate\t6\tb@y.com\r"}));
    }
    EXPECT_EQ(ReadFolder(dir / "out--fast"), ReadFolder(dir / "out"));
    EXPECT_EQ(ReadFolder(dir / "out"),
              (Files{{"x.com.txt", "a@x.com\r\nA@x.com\r\n"}, {"y.com.txt", "b@y.com\r\n"}}));
}

TEST(DedupeCli, FolderSkipsWhatEarlierRunsWroteAndSaysNothingOfIt) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x.com\nb@y.com\n");
    WriteFile(dir / "more.txt", "b@Y.com\nc@y.com\na@x.com\n");
    const auto run = [&](std::vector<std::string> args, const std::string& list) {
        args.insert(args.end(), {"-q", "-o", dir / "out", dir / list});
        return RunProcess(kProgram, args, {"LC_ALL=C"});
    };
    ASSERT_EQ(run({"--dedupe=folder"}, "list.txt").exitCode, 0);
    // The first writes c; after it all three are there.
    const char* duplicates = "duplicates\t\t2\n";
    for (const char* mode : {"", "--fast", "--dry-run"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> args = {"--dedupe=folder", "--summary=tsv"};
        if (*mode)
            args.push_back(mode);
        const ProcessResult r = run(args, "more.txt");
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // It appended to files that held records, and that is what it is for.
        EXPECT_EQ(r.err, "");
        EXPECT_NE(r.out.find(duplicates), std::string::npos) << r.out;
        duplicates = "duplicates\t\t3\n";
        if (std::string_view(mode) == "--dry-run")
            continue;
        EXPECT_EQ(ReadFolder(dir / "out"),
                  (Files{{"x.com.txt", "a@x.com\r\n"}, {"y.com.txt", "b@y.com\r\nc@y.com\r\n"}}));
    }
    // Without the folder's records the run writes them again, and says so once.
    const ProcessResult again = run({"--dedupe"}, "more.txt");
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.err, "tarnwick-split: appended to 2 file(s) that already held records: a "
                         "run over the same list again writes its records again "
                         "(--dedupe=folder skips addresses already there)\n");
    EXPECT_EQ(ReadFile(dir / "out/y.com.txt"), "b@y.com\r\nc@y.com\r\nb@Y.com\r\nc@y.com\r\n");
}

TEST(DedupeCli, BoundReachedEndsTheRunWithEveryRecordWhole) {
    TempDir dir;
    std::string list;
    for (int i = 0; i < 200000; ++i)
        list += "someone" + std::to_string(i) + "@x.com\n";
    WriteFile(dir / "list.txt", list);
    for (const char* mode : {"", "--fast"}) {
        SCOPED_TRACE(mode);
        const std::string out = dir / (std::string("out") + mode);
        std::vector<std::string> args = {"--dedupe", "--dedupe-memory", "1M", "-q", "-o",
                                         out,        dir / "list.txt"};
        if (*mode)
            args.push_back(mode);
        const ProcessResult r = RunProcess(kProgram, args, {"LC_ALL=C"});
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_NE(r.err.find("the addresses kept for --dedupe reached their bound of 1 MiB "
                             "(--dedupe-memory) at line "),
                  std::string::npos)
            << r.err;
        const std::string text = ReadFile(out + "/x.com.txt");
        EXPECT_GT(text.size(), 0u);
        EXPECT_LT(text.size(), list.size());
        // Records whole, and in the list's order: the list's first lines, each with CR LF.
        std::string expected;
        for (const std::string& line : Lines(list.substr(0, text.size())))
            expected += line + "\r\n";
        EXPECT_EQ(text.substr(0, std::min(text.size(), expected.size())),
                  expected.substr(0, std::min(text.size(), expected.size())));
        EXPECT_EQ(text.back(), '\n');
    }
}

// Two runs that take in one file's records at about the same time (both wait for its lock):
// each reads the file as it stands then, perhaps before the other wrote to it, so an
// address new to both may be written by each once; nothing is torn, nothing of either is
// lost, and what the file held before is never written again.
TEST(DedupeCli, TwoRunsAtOnceLoseNothingAndTearNothing) {
    TempDir dir;
    fs::create_directory(dir / "out");
    WriteFile(dir / "out/x.com.txt", "old@x.com\r\n");
    std::string listA = "old@x.com\n";
    std::string listB = "old@X.com\n";
    for (int i = 0; i < 1000; ++i) {
        listA += "a" + std::to_string(i) + "@x.com\n";
        listB += "a" + std::to_string(i + 500) + "@x.com\n";
    }
    WriteFile(dir / "A.txt", listA + listA);
    WriteFile(dir / "B.txt", listB);
    const std::string held = dir / "out/x.com.txt";
    LockHolder holder(held);
    ChildProcess a(kProgram, {"--dedupe=folder", "--fast", "--summary=json", "-o", dir / "out",
                              dir / "A.txt"});
    ChildProcess b(kProgram,
                   {"--dedupe=folder", "--summary=json", "-o", dir / "out", dir / "B.txt"});
    a.SetEnvironment({"LC_ALL=C"});
    b.SetEnvironment({"LC_ALL=C"});
    a.Start();
    b.Start();
    // Both wait for the file's lock before they read it: they read it alike.
    ASSERT_TRUE(a.WaitForError("waiting for \"" + held + "\""));
    ASSERT_TRUE(b.WaitForError("waiting for \"" + held + "\""));
    holder.Release();
    const ProcessResult ra = a.Wait();
    const ProcessResult rb = b.Wait();
    ASSERT_EQ(ra.exitCode, 0) << ra.err;
    ASSERT_EQ(rb.exitCode, 0) << rb.err;
    std::map<std::string, int> counts;
    for (const std::string& line : Lines(ReadFile(held))) {
        ASSERT_TRUE(line.ends_with("@x.com\r")) << line; // a whole record
        ++counts[line.substr(0, line.size() - 1)];
    }
    EXPECT_EQ(counts["old@x.com"], 1);
    for (int i = 0; i < 1500; ++i) {
        const std::string address = "a" + std::to_string(i) + "@x.com";
        const bool both = i >= 500 && i < 1000;
        EXPECT_GE(counts[address], 1) << address;
        EXPECT_LE(counts[address], both ? 2 : 1) << address;
    }
    // Each run's counts add up: written and duplicates are its matched records.
    for (const ProcessResult* r : {&ra, &rb}) {
        const nlohmann::json summary = nlohmann::json::parse(r->out);
        EXPECT_EQ(summary["written"].get<int>() + summary["duplicates"].get<int>(),
                  summary["matched"].get<int>());
    }
    // Every record either run wrote is in the file, and nothing else came in.
    int lines = 0;
    for (const auto& [address, count] : counts)
        lines += count;
    EXPECT_EQ(lines, 1 + nlohmann::json::parse(ra.out)["written"].get<int>() +
                         nlohmann::json::parse(rb.out)["written"].get<int>());
}

TEST(DedupeCli, BadValuesAreUsageErrors) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x.com\n");
    for (const std::vector<std::string>& args : {std::vector<std::string>{"--dedupe=all"},
                                                 {"--dedupe-memory", "1M"},
                                                 {"--dedupe", "--dedupe-memory", "100K"},
                                                 {"--dedupe", "--dedupe-memory", "lots"}}) {
        std::vector<std::string> full = args;
        full.insert(full.end(), {"-o", dir / "out", dir / "list.txt"});
        const ProcessResult r = RunProcess(kProgram, full);
        EXPECT_EQ(r.exitCode, 2) << args.front();
        EXPECT_FALSE(fs::exists(dir / "out"));
    }
}

} // namespace
