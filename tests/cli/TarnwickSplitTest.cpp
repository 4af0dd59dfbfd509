// tarnwick-split as a user runs it: golden output folders for small fixtures, the one
// line on standard output, exit codes, and Stop by signal.
#include "ChildProcess.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick::test;

namespace {

const std::string kProgram = TARNWICK_SPLIT;
const std::string kData = std::string(TARNWICK_TEST_DATA) + "/cli/";
const std::string kLocales = TARNWICK_LOCALES;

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

const GoldenCase kFixtures[] = {
    GoldenCase{
        "EveryLineKind", {"-o", "{OUT}"}, "edge/list.txt", "edge/all", "10/10 done\n", 3, kBytes},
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
               {"--output", "{OUT}", "--include-file", kData + "edge/items.txt", "-x", "test",
                "--single-file"},
               "edge/list.txt",
               "edge/single",
               "5/10 done\n",
               0,
               kBytes},
    GoldenCase{
        "GbkTrailByteIsNoAt", {"-o", "{OUT}"}, "gbk/list.txt", "gbk/gbk", "3/3 done\n", 0, kGbk},
    GoldenCase{"GbkItemMatchesCharacterStartsOnly",
               {"-o", "{OUT}", "-x", "\xc8"},
               "gbk/list.txt",
               "gbk/gbk-exclude",
               "2/3 done\n",
               0,
               kGbk},
    GoldenCase{"SingleByteLocaleSearchesBytes",
               {"-o", "{OUT}"},
               "gbk/list.txt",
               "gbk/bytes",
               "3/3 done\n",
               0,
               kBytes}};

std::string CaseName(const testing::TestParamInfo<GoldenCase>& p) {
    return p.param.name;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, Golden, testing::ValuesIn(kFixtures), CaseName);

// Fast mode must leave the very same folders, with the default buffer and with one so
// small that it is written out many times over.
std::vector<GoldenCase> FastFixtures(std::vector<std::string> options) {
    std::vector<GoldenCase> cases;
    for (GoldenCase c : kFixtures) {
        c.args.insert(c.args.begin(), options.begin(), options.end());
        cases.push_back(std::move(c));
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(FastFixtures, Golden, testing::ValuesIn(FastFixtures({"--fast"})),
                         CaseName);
INSTANTIATE_TEST_SUITE_P(SmallBufferFixtures, Golden,
                         testing::ValuesIn(FastFixtures({"--buffer", "4K"})), CaseName);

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
    EXPECT_NE(result.err.find("Open file \"" + (dir / "none.txt") + "\" failed"), std::string::npos)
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

TEST(TarnwickSplit, VersionAndHelp) {
    const ProcessResult version = RunProcess(kProgram, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "tarnwick-split " TARNWICK_VERSION "\n");
    const ProcessResult help = RunProcess(kProgram, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"--fast", "--buffer", "--dry-run", "--summary", "--top", "--quiet",
                             "a crash", "Exit status"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
}

TEST(TarnwickSplit, BadValuesAreUsageErrors) {
    const std::vector<std::vector<std::string>> cases = {
        {"--buffer", "1K", "a.txt"},
        {"--buffer", "lots", "a.txt"},
        {"--buffer", "4X", "a.txt"},
        {"--buffer", "99999999999999999999G", "a.txt"},
        {"--top", "-1", "a.txt"},
        {"--top", "3x", "a.txt"},
        {"--buffer"}};
    for (const auto& args : cases) {
        const ProcessResult result = RunProcess(kProgram, args);
        EXPECT_EQ(result.exitCode, 2) << args[0] << " " << (args.size() > 1 ? args[1] : "");
        EXPECT_EQ(result.out, "");
        EXPECT_NE(result.err.find("usage: tarnwick-split"), std::string::npos);
    }
}

TEST(TarnwickSplit, SummaryListsFilesByRecords) {
    TempDir dir;
    const ProcessResult result = RunProcess(
        kProgram, {"--summary", "--top", "2", "-o", dir / "out", kData + "edge/list.txt"}, kBytes);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "10/10 done\n"
                          "files written: 4\n"
                          "top 2 by records:\n"
                          "  3  alpha.example\n"
                          "  2  beta.example\n");
}

TEST(TarnwickSplit, DryRunWritesNothingAndTellsWhatItWould) {
    TempDir dir;
    const ProcessResult result =
        RunProcess(kProgram, {"--dry-run", "-o", dir / "out", kData + "edge/list.txt"}, kBytes);
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "10/10 done\n"
                          "files to write: 4\n"
                          "top 4 by records:\n"
                          "  3  alpha.example\n"
                          "  2  beta.example\n"
                          "  2  gamma.example\n"
                          "  1  beta@gamma\n");
    EXPECT_NE(result.err.find("2 accepted line(s) would not be written"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // --top 0 keeps only the number of files.
    const ProcessResult bare = RunProcess(
        kProgram,
        {"-n", "--top", "0", "-x", "/", "-x", "\\", "-o", dir / "out", kData + "edge/list.txt"},
        kBytes);
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.out, "8/10 done\nfiles to write: 4\n");
}

std::string ManyLines(int count) {
    std::string input;
    for (int i = 0; i < count; ++i)
        input += "user" + std::to_string(i) + "@d" + std::to_string(i % 13) + ".example\r\n";
    return input;
}

// Runs the program with standard error on a terminal of its own; returns what the
// terminal showed.
std::string RunOnTerminal(const std::vector<std::string>& args, int& exitCode) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
        throw std::runtime_error("no pseudo terminal");
    const std::string slave = ::ptsname(master);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setsid();
        const int tty = ::open(slave.c_str(), O_RDWR);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(tty, STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(kProgram.c_str(), argv.data());
        ::_exit(127);
    }
    std::string shown;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(master, buffer, sizeof buffer);
        if (got > 0)
            shown.append(buffer, static_cast<std::size_t>(got));
        else if (got < 0 && errno == EINTR)
            continue;
        else
            break; // EIO once the child has closed the terminal
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return shown;
}

TEST(TarnwickSplit, ProgressLineOnATerminalOnly) {
    TempDir dir;
    WriteFile(dir / "list.txt", ManyLines(3 * 4096));
    int exitCode = -1;
    const std::string shown = RunOnTerminal({"-o", dir / "out", dir / "list.txt"}, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(shown.find("lines/s"), std::string::npos) << shown;
    EXPECT_NE(shown.find("%"), std::string::npos) << shown;
    EXPECT_NE(shown.find("\r\x1b[K"), std::string::npos) << shown; // erased again
    EXPECT_NE(shown.find("Stopped"), std::string::npos) << shown;

    const std::string quiet =
        RunOnTerminal({"-q", "-o", dir / "quiet", dir / "list.txt"}, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(quiet, "");

    // Not a terminal: the status lines and nothing else.
    const ProcessResult piped = RunProcess(kProgram, {"-o", dir / "piped", dir / "list.txt"});
    EXPECT_EQ(piped.err, "Splitting\nStopped\n");
    EXPECT_EQ(piped.out, "12288/12288 done\n");
    const ProcessResult quietPipe =
        RunProcess(kProgram, {"--quiet", "-o", dir / "piped", dir / "list.txt"});
    EXPECT_EQ(quietPipe.err, "");
}

// A stop with records still gathered writes them all: the files hold exactly the
// records of the lines the final count reports.
TEST(TarnwickSplit, FastModeStopWritesWhatWasGathered) {
    for (int signal : {SIGTERM, SIGINT}) {
        TempDir dir;
        ASSERT_EQ(::mkfifo((dir / "list.fifo").c_str(), 0600), 0);
        ChildProcess child(kProgram, {"--fast", "-o", dir / "out", dir / "list.fifo"});
        child.Start();
        const int fifo = ::open((dir / "list.fifo").c_str(), O_WRONLY); // waits for the reader
        ASSERT_GE(fifo, 0);
        const std::string input = ManyLines(500);
        ASSERT_EQ(::write(fifo, input.data(), input.size()), static_cast<ssize_t>(input.size()));
        // Once the pipe is empty the program has read every line.
        ASSERT_TRUE(WaitFor([&] {
            int unread = -1;
            return ::ioctl(fifo, FIONREAD, &unread) == 0 && unread == 0;
        }));
        child.Signal(signal);
        const ProcessResult result = child.Wait();
        ::close(fifo);
        EXPECT_EQ(result.exitCode, 0) << result.err;
        int done = 0;
        ASSERT_EQ(std::sscanf(result.out.c_str(), "%d/", &done), 1) << result.out;
        EXPECT_GT(done, 0);
        std::map<std::string, std::string> expected;
        for (int i = 0; i < done; ++i) {
            const std::string domain = "d" + std::to_string(i % 13) + ".example";
            expected[domain + ".txt"] += "user" + std::to_string(i) + "@" + domain + "\r\n";
        }
        EXPECT_EQ(ReadFolder(dir / "out"), expected);
    }
}

// A full disk (here a file size limit) while fast mode writes its blocks: exit 1 with
// the file and the reason, and every file holds whole records only.
TEST(TarnwickSplit, FastModeWriteFailureIsReportedAndLeavesWholeRecords) {
    TempDir dir;
    WriteFile(dir / "list.txt", ManyLines(20000));
    ChildProcess child(kProgram,
                       {"--fast", "--buffer", "16K", "-o", dir / "out", dir / "list.txt"});
    child.SetFileSizeLimit(5000);
    child.Start();
    const ProcessResult result = child.Wait();
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exitCode, 1) << result.err;
    EXPECT_NE(result.err.find("Write file \"" + (dir / "out/")), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("failed: File too large"), std::string::npos) << result.err;
    const Files files = ReadFolder(dir / "out");
    ASSERT_FALSE(files.empty());
    for (const auto& [name, bytes] : files) {
        EXPECT_LE(bytes.size(), 5000u) << name;
        EXPECT_TRUE(bytes.empty() || bytes.ends_with("\r\n")) << name << " ends mid-record";
    }
}

} // namespace
