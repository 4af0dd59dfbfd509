// tarnwick-split as a user runs it: golden output folders for small fixtures, the one
// line on standard output, exit codes, and Stop by signal.
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>

using namespace tarnwick::test;

namespace {

const std::string kProgram = TARNWICK_SPLIT;
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/cli/";
const std::string kLocales = TARNWICK_LOCALES;

using Files = std::map<std::string, std::string>;

Files ReadFolder(const std::string& folder) {
    Files files;
    for (const std::string& name : ListFolder(folder))
        files[name] = ReadFile(folder + "/" + name);
    return files;
}

struct GoldenCase {
    const char* name;
    std::vector<std::string> args; // "{OUT}" stands for the output folder
    const char* list;              // fixture list, under cli/
    const char* expected;          // expected output folder, under cli/
    std::string out;               // standard output
    int exitCode;
    std::vector<std::string> env;
};

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputFolderMatches) {
    const GoldenCase& c = GetParam();
    TempDir dir;
    std::vector<std::string> args;
    for (const std::string& arg : c.args)
        args.push_back(arg == "{OUT}" ? dir / "out" : arg);
    args.push_back(kData + c.list);
    const ProcessResult result = RunProcess(kProgram, args, c.env);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.exitCode, c.exitCode) << result.err;
    EXPECT_EQ(ReadFolder(dir / "out"), ReadFolder(kData + c.expected));
}

const std::vector<std::string> kGbk = {"LOCPATH=" + kLocales, "LC_ALL=zh_CN.GBK"};
const std::vector<std::string> kBytes = {"LC_ALL=C"};

INSTANTIATE_TEST_SUITE_P(
    Fixtures, Golden,
    testing::Values(
        GoldenCase{"EveryLineKind", {"-o", "{OUT}"}, "edge/list.txt", "edge/all",
                   "10/10 done\n", 3, kBytes},
        GoldenCase{"ExcludeItems",
                   {"-o", "{OUT}", "-x", "test", "--exclude", "beta"},
                   "edge/list.txt",
                   "edge/exclude",
                   "7/10 done\n",
                   3,
                   kBytes},
        GoldenCase{"IncludeAndExcludeToOneFile",
                   {"-o", "{OUT}", "-i", "alpha", "--include", "gamma", "-x", "test", "-1"},
                   "edge/list.txt",
                   "edge/single",
                   "5/10 done\n",
                   0,
                   kBytes},
        GoldenCase{"IncludeItemsFromAFile",
                   {"--output", "{OUT}", "--include-file", kData + "edge/items.txt", "-x",
                    "test", "--single-file"},
                   "edge/list.txt",
                   "edge/single",
                   "5/10 done\n",
                   0,
                   kBytes},
        GoldenCase{"GbkTrailByteIsNoAt", {"-o", "{OUT}"}, "gbk/list.txt", "gbk/gbk",
                   "3/3 done\n", 0, kGbk},
        GoldenCase{"GbkItemMatchesCharacterStartsOnly",
                   {"-o", "{OUT}", "-x", "\xc8"},
                   "gbk/list.txt",
                   "gbk/gbk-exclude",
                   "2/3 done\n",
                   0,
                   kGbk},
        GoldenCase{"SingleByteLocaleSearchesBytes", {"-o", "{OUT}"}, "gbk/list.txt",
                   "gbk/bytes", "3/3 done\n", 0, kBytes}),
    [](const testing::TestParamInfo<GoldenCase>& p) { return p.param.name; });

TEST(TarnwickSplit, DefaultOutputIsResultInTheCurrentFolder) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x\r\n");
    const ProcessResult result = RunProcess(kProgram, {"list.txt"}, {}, dir.Path().string());
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "Result/x.txt"), "a@x\r\n");
}

TEST(TarnwickSplit, MissingListIsReportedWithExitOne) {
    TempDir dir;
    const ProcessResult result = RunProcess(kProgram, {"-o", dir / "out", dir / "none.txt"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "0/0 done\n");
    EXPECT_NE(result.err.find("Open file \"" + (dir / "none.txt") + "\" failed"),
              std::string::npos)
        << result.err;
}

TEST(TarnwickSplit, BadUsageExitsTwoWithAShortUsage) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"a.txt", "b.txt"}, {"--bogus", "a.txt"}, {"-i"}, {"-o", "", "a.txt"}};
    for (const auto& args : cases) {
        const ProcessResult result = RunProcess(kProgram, args);
        EXPECT_EQ(result.exitCode, 2);
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: tarnwick-split"), std::string::npos);
    }
    const ProcessResult help = RunProcess(kProgram, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_NE(help.out.find("Exit status"), std::string::npos);
}

TEST(TarnwickSplit, ReadsStandardInput) {
    TempDir dir;
    ChildProcess child(kProgram, {"-o", dir / "out", "-"});
    child.UseInputPipe();
    child.Start();
    child.WriteInput("a@x\r\nb@y\n");
    child.CloseInput();
    const ProcessResult result = child.Wait();
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out, "2/2 done\n");
    EXPECT_EQ(ReadFolder(dir / "out"), (Files{{"x.txt", "a@x\r\n"}, {"y.txt", "b@y\r\n"}}));
}

// SIGTERM and SIGINT stop the job at its next poll point, also while it waits for
// input: what was read is written whole, the count is printed, the exit is clean.
TEST(TarnwickSplit, SignalStopsAJobWaitingForInput) {
    for (int signal : {SIGTERM, SIGINT}) {
        TempDir dir;
        ChildProcess child(kProgram, {"-o", dir / "out", "-"});
        child.UseInputPipe();
        child.Start();
        child.WriteInput("a@x\r\nb@x\r\n");
        ASSERT_TRUE(WaitFor([&] { return ReadFile(dir / "out/x.txt") == "a@x\r\nb@x\r\n"; }));
        child.Signal(signal);
        const ProcessResult result = child.Wait();
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        EXPECT_EQ(result.out, "2/2 done\n");
        EXPECT_NE(result.err.find("Stopped"), std::string::npos);
    }
}

} // namespace
