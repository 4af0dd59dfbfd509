// tarnwick-split --rejects: the file holds the lines the run did not write, and its
// reasons and the summary's always agree, in every mode; a rejects file that must not be
// written ends the run before the list is read.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

// Runs the splitter as a child process on small lists in a temporary folder and checks its exit
// code, both output streams and the files it leaves. Rejected lines are counted twice, from the
// JSON summary and from the rejects file, and both counts must equal one expected table. The
// remaining tests cover a refused rejects path and a repeated run into the same folder.
const std::string kProgram = TARNWICK_SPLIT;

// The reason words of a rejects file, counted.
std::map<std::string, std::int64_t> CountReasons(const std::string& text) {
    std::map<std::string, std::int64_t> counts;
    std::istringstream stream(text);
    // The reason is the text before the first tab; a line without a tab counts whole, because
    // substr then takes everything.
    for (std::string line; std::getline(stream, line);)
        ++counts[line.substr(0, line.find('\t'))];
    return counts;
}

TEST(RejectsCli, FileAndSummaryAgree) {
    TempDir dir;
    fs::create_directory(dir / "out");
    fs::create_symlink("/nonexistent", dir / "out/link.example.txt");
    std::string list;
    // Each round adds eight lines, one kept and seven rejected, so 500 rounds give 3500 rejects.
    for (int i = 0; i < 500; ++i)
        list += "a" + std::to_string(i) +
                "@keep.example\n\nno address\nx@\ndrop@keep.example\n"
                "s@a\\b\nl@link.example\nn@" +
                std::string(300, 'n') + "\n";
    WriteFile(dir / "list.txt", list);
    for (const char* mode : {"", "--fast", "--dry-run"}) {
        // The output folder is shared by the three runs, but each mode gets its own rejects file,
        // so counts cannot mix.
        const std::string rejects = dir / (std::string("rejects") + mode + ".tsv");
        std::vector<std::string> args = {"-q",    "-x", "drop",      "--summary=json", "--rejects",
                                         rejects, "-o", dir / "out", dir / "list.txt"};
        if (*mode)
            args.push_back(mode);
        const ProcessResult r = RunProcess(kProgram, args, {"LC_ALL=C"});
        EXPECT_EQ(r.exitCode, 3) << mode << r.err;
        const nlohmann::json summary = nlohmann::json::parse(r.out);
        std::map<std::string, std::int64_t> fromSummary;
        for (const auto& [word, count] : summary["rejected"].items())
            fromSummary[word] = count.get<std::int64_t>();
        // The empty line and "no address" both lack an @, hence 2 x 500 = 1000 for no-at. The maps
        // are compared whole, so an extra reason fails too, even with a count of zero.
        const std::map<std::string, std::int64_t> expected = {
            {"no-at", 1000}, {"no-domain", 500}, {"filtered", 500},
            {"slash", 500},  {"is-a-link", 500}, {"name-too-long", 500}};
        EXPECT_EQ(fromSummary, expected) << mode;
        EXPECT_EQ(CountReasons(ReadFile(rejects)), expected) << mode;
    }
}

TEST(RejectsCli, RefusedFileEndsTheRunBeforeReading) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@b.example\nnone\n");
    // Two refused places: the list itself, which must keep its bytes, and a path inside the output
    // folder.
    for (const std::string& rejects : {std::string(dir / "list.txt"), std::string(dir / "out/r")}) {
        const ProcessResult r =
            RunProcess(kProgram, {"-q", "--rejects", rejects, "-o", dir / "out", dir / "list.txt"},
                       {"LC_ALL=C"});
        EXPECT_EQ(r.exitCode, 1) << rejects;
        EXPECT_NE(r.err.find("cannot write the rejects file \"" + rejects + "\": "),
                  std::string::npos)
            << r.err;
        // Even with -q a run that reads its list prints a done line, so empty output shows it
        // stopped earlier.
        EXPECT_EQ(r.out, "") << rejects;
        EXPECT_FALSE(fs::exists(dir / "out/b.example.txt"));
        EXPECT_EQ(ReadFile(dir / "list.txt"), "a@b.example\nnone\n");
    }
}

} // namespace

namespace {

// A second run over one list: standard error says once that it appended to files that
// held records, and the summary counts them.
TEST(AppendedFilesCli, SecondRunIsNoticed) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x.example\nb@y.example\nc@x.example\n");
    const std::vector<std::string> args = {"--summary=json", "-o", dir / "out", dir / "list.txt"};
    const ProcessResult first = RunProcess(kProgram, args, {"LC_ALL=C"});
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_EQ(first.err, "");
    EXPECT_EQ(nlohmann::json::parse(first.out)["appended_files"], 0);
    const ProcessResult second = RunProcess(kProgram, args, {"LC_ALL=C"});
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.err, "tarnwick-split: appended to 2 file(s) that already held records: a "
                          "run over the same list again writes its records again "
                          "(--dedupe=folder skips addresses already there)\n");
    // Counts files, not records: x.example.txt takes two of the three records but counts once.
    EXPECT_EQ(nlohmann::json::parse(second.out)["appended_files"], 2);
}

} // namespace
