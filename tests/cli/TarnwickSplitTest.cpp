// tarnwick-split as a user runs it: golden output folders for small fixtures, the one
// line on standard output, exit codes, and Stop by signal.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    // A trail byte in 'A'..'Z' is half of a character, no letter to fold.
    GoldenCase{"GbkTrailByteIsNoLetter",
               {"-o", "{OUT}"},
               "gbk/letters.txt",
               "gbk/letters",
               "4/4 done\n",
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
    EXPECT_EQ(result.out, ""); // a failed run prints no count that reads as done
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
// input: what was read is written whole, the count is printed, and the exit status
// tells the shell that the split is partial (128 + the signal).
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
        EXPECT_EQ(result.exitCode, 128 + signal) << result.err;
        EXPECT_EQ(result.out, "2/2 done\n");
        EXPECT_EQ(result.err, std::string("tarnwick-split: Stopped by ") +
                                  (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                  ": the split is partial\n");
    }
}

// A FIFO as the list that no program has opened for writing yet: the run waits for its
// writer, and SIGTERM or SIGINT ends that wait like any other (not an interrupted call).
TEST(TarnwickSplit, SignalStopsAJobWaitingForAListsWriter) {
    for (int signal : {SIGTERM, SIGINT}) {
        TempDir dir;
        const std::string fifo = dir / "list.fifo";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        ChildProcess child(kProgram, {"-o", dir / "out", fifo});
        child.Start();
        // Open: the signals are taken as a stop request from before the list is opened.
        ASSERT_TRUE(WaitFor([&] { return child.HasOpen(fifo); }));
        child.Signal(signal);
        ProcessResult result;
        ASSERT_TRUE(child.WaitWithin(std::chrono::seconds(20), result)) << "the wait went on";
        EXPECT_EQ(result.signal, 0);
        EXPECT_EQ(result.exitCode, 128 + signal) << result.err;
        EXPECT_EQ(result.err, std::string("tarnwick-split: Stopped by ") +
                                  (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                                  ": the split is partial\n");
    }
}

TEST(TarnwickSplit, VersionAndHelp) {
    const ProcessResult version = RunProcess(kProgram, {"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "tarnwick-split " TARNWICK_VERSION "\n");
    const ProcessResult help = RunProcess(kProgram, {"--help"});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* word : {"--fast", "--buffer", "--dry-run", "--summary", "--top", "--quiet",
                             "a crash", "added later", "Exit status", "--max-records", ".txt.0002"})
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
        {"--idn=latin", "a.txt"},
        {"--max-records", "0", "a.txt"},
        {"--max-records", "-5", "a.txt"},
        {"--max-records", "12x", "a.txt"},
        {"--max-records", "", "a.txt"},
        {"--max-records", "1e3", "a.txt"},
        {"--max-records", "99999999999999999999", "a.txt"},
        {"--max-records"},
        {"--idn"},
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
                          "spellings joined: 2 into 1 file(s)\n"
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
                          "spellings joined: 2 into 1 file(s)\n"
                          "top 4 by records:\n"
                          "  3  alpha.example\n"
                          "  2  beta.example\n"
                          "  2  gamma.example\n"
                          "  1  beta@gamma\n");
    EXPECT_NE(result.err.find("2 accepted line(s) would not be written"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
    // --top 0 keeps only the numbers of files and of spellings joined.
    const ProcessResult bare = RunProcess(
        kProgram,
        {"-n", "--top", "0", "-x", "/", "-x", "\\", "-o", dir / "out", kData + "edge/list.txt"},
        kBytes);
    EXPECT_EQ(bare.exitCode, 0);
    EXPECT_EQ(bare.out, "8/10 done\nfiles to write: 4\nspellings joined: 2 into 1 file(s)\n");
}

std::string ManyLines(int count) {
    std::string input;
    for (int i = 0; i < count; ++i)
        input += "user" + std::to_string(i) + "@d" + std::to_string(i % 13) + ".example\r\n";
    return input;
}

// Runs the program with standard error (and, when asked, standard output) on a terminal
// of its own; returns what the terminal showed.
std::string RunOnTerminal(const std::vector<std::string>& args, int& exitCode,
                          bool outputToo = false) {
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
        ::dup2(outputToo ? tty : null, STDOUT_FILENO);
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
    EXPECT_EQ(shown.find("Stopped"), std::string::npos) << shown;  // it was not stopped

    const std::string quiet =
        RunOnTerminal({"-q", "-o", dir / "quiet", dir / "list.txt"}, exitCode);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(quiet, "");

    // Not a terminal: nothing but warnings and errors, and a whole run has none.
    const ProcessResult piped = RunProcess(kProgram, {"-o", dir / "piped", dir / "list.txt"});
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(piped.out, "12288/12288 done\n");
    const ProcessResult quietPipe =
        RunProcess(kProgram, {"--quiet", "-o", dir / "quiet-piped", dir / "list.txt"});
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
        EXPECT_EQ(result.exitCode, 128 + signal) << result.err;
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

// On a terminal the text summary draws each domain's share as a bar; into a pipe or a
// file it stays plain text.
TEST(TarnwickSplit, SummaryBarsOnATerminalOnly) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@big\nb@big\nc@big\nd@small\n");
    int exitCode = -1;
    const std::string shown =
        RunOnTerminal({"--summary", "-o", dir / "tty", dir / "list.txt"}, exitCode, true);
    EXPECT_EQ(exitCode, 0);
    EXPECT_NE(shown.find("  3  " + std::string(23, '#') + std::string(7, ' ') + "  75.0%  big"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("  1  ########" + std::string(22, ' ') + "  25.0%  small"),
              std::string::npos)
        << shown;
    const ProcessResult piped =
        RunProcess(kProgram, {"--summary", "-o", dir / "piped", dir / "list.txt"});
    EXPECT_EQ(piped.out, "4/4 done\nfiles written: 2\ntop 2 by records:\n  3  big\n  1  small\n");
}

// What a shell user types: options after the list, "--" before a list named like an
// option, -h, and a message that names the option whose argument is missing.
TEST(TarnwickSplit, OptionsInAnyOrderAsWithGnuTools) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@alpha\nb@beta\n");
    const ProcessResult after =
        RunProcess(kProgram, {"list.txt", "-o", "out", "-i", "alpha"}, {}, dir.Path().string());
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, "1/2 done\n");
    EXPECT_EQ(ReadFolder(dir / "out"), (Files{{"alpha.txt", "a@alpha\r\n"}}));

    WriteFile(dir / "-i", "c@gamma\n");
    const ProcessResult dashes =
        RunProcess(kProgram, {"-o", "dashed", "--", "-i"}, {}, dir.Path().string());
    EXPECT_EQ(dashes.exitCode, 0) << dashes.err;
    EXPECT_EQ(ReadFolder(dir / "dashed"), (Files{{"gamma.txt", "c@gamma\r\n"}}));

    const ProcessResult help = RunProcess(kProgram, {"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out, RunProcess(kProgram, {"--help"}).out);

    struct Missing {
        std::vector<std::string> args;
        std::string message;
    };
    const Missing missing[] = {
        {{"-i"}, "tarnwick-split: option '-i' needs an argument\n"},
        {{"list.txt", "-qo"}, "tarnwick-split: option '-o' needs an argument\n"},
        {{"list.txt", "--include"}, "tarnwick-split: option '--include' needs an argument\n"},
        {{"list.txt", "--line-end"}, "tarnwick-split: option '--line-end' needs an argument\n"},
        {{"--bogus=1", "list.txt"}, "tarnwick-split: unknown option '--bogus'\n"},
        {{"-z", "list.txt"}, "tarnwick-split: unknown option '-z'\n"},
        {{"--line-end", "cr", "list.txt"}, "tarnwick-split: bad line end \"cr\" (crlf or lf)\n"},
        {{"--summary=xml", "list.txt"},
         "tarnwick-split: bad summary format \"xml\" (text, tsv or json)\n"},
    };
    for (const Missing& c : missing) {
        const ProcessResult result = RunProcess(kProgram, c.args);
        EXPECT_EQ(result.exitCode, 2) << c.message;
        EXPECT_TRUE(result.err.starts_with(c.message)) << result.err;
        EXPECT_NE(result.err.find("usage: tarnwick-split"), std::string::npos);
    }
}

// --line-end lf: the same records with LF alone, byte for byte alike in per-record mode
// and in fast mode with a large and a tiny buffer.
TEST(TarnwickSplit, LfLineEndsInEveryMode) {
    Files expected;
    for (auto [name, bytes] : ReadFolder(kData + "edge/all")) {
        std::string lf;
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            if (bytes.compare(i, 2, "\r\n") == 0)
                continue; // the CR of a CR LF; the LF follows
            lf += bytes[i];
        }
        expected[name] = lf;
    }
    ASSERT_EQ(expected.at("alpha.example.txt"),
              "ann@alpha.example\n@alpha.example\ntest.user@alpha.example\n");
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{}, {"--fast"}, {"--buffer", "4K"}}) {
        TempDir dir;
        std::vector<std::string> args = mode;
        args.insert(args.end(), {"--line-end", "lf", "-o", dir / "out", kData + "edge/list.txt"});
        const ProcessResult result = RunProcess(kProgram, args, kBytes);
        EXPECT_EQ(result.exitCode, 3) << result.err;
        EXPECT_EQ(ReadFolder(dir / "out"), expected) << (mode.empty() ? "per record" : mode[0]);
    }
}

// Paths of 260 bytes and more, a limit of another system, are no limit here: a list in
// a deep folder named relatively or absolutely, and an output folder however spelled.
TEST(TarnwickSplit, PathsLongerThan260Bytes) {
    TempDir dir;
    std::string deep = dir.Path().string();
    for (int level = 0; level < 4; ++level) {
        deep += "/" + std::string(90, static_cast<char>('a' + level));
        std::filesystem::create_directory(deep);
    }
    ASSERT_GT(deep.size(), 360u);
    const std::string domain(240, 'd');
    WriteFile(deep + "/list.txt", "a@" + domain + "\nb@x\n");
    const Files expected = {{domain + ".txt", "a@" + domain + "\r\n"}, {"x.txt", "b@x\r\n"}};

    const ProcessResult relative = RunProcess(kProgram, {"-o", "r1", "list.txt"}, {}, deep);
    EXPECT_EQ(relative.exitCode, 0) << relative.err;
    EXPECT_EQ(ReadFolder(deep + "/r1"), expected);

    std::string spelled = ".";
    for (int i = 0; i < 40; ++i)
        spelled += "/.";
    const ProcessResult dotted =
        RunProcess(kProgram, {"-o", spelled + "/r2", deep + "/list.txt"}, {}, deep);
    EXPECT_EQ(dotted.exitCode, 0) << dotted.err;
    EXPECT_EQ(ReadFolder(deep + "/r2"), expected);

    for (const char* fast : {"--fast", "--dry-run"}) {
        const ProcessResult other =
            RunProcess(kProgram, {fast, "-o", deep + "/" + fast, deep + "/list.txt"});
        EXPECT_EQ(other.exitCode, 0) << fast << other.err;
    }
    EXPECT_EQ(ReadFolder(deep + "/--fast"), expected);

    // A name too long for the file system is still not written, and said so.
    WriteFile(deep + "/long.txt", "a@" + std::string(300, 'n') + "\n");
    const ProcessResult tooLong =
        RunProcess(kProgram, {"--summary=tsv", "-o", "r3", "long.txt"}, {}, deep);
    EXPECT_EQ(tooLong.exitCode, 3);
    EXPECT_NE(tooLong.out.find("not_written\tFile name too long\t1\n"), std::string::npos)
        << tooLong.out;
}

// A TSV reader as a consumer would write one: rows of tab-separated fields, with the
// backslash escapes undone.
std::vector<std::vector<std::string>> ReadTsv(const std::string& text) {
    std::vector<std::vector<std::string>> rows;
    std::vector<std::string> row(1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\t') {
            row.emplace_back();
        } else if (c == '\n') {
            rows.push_back(std::move(row));
            row.assign(1, "");
        } else if (c == '\\' && i + 1 < text.size()) {
            const char next = text[++i];
            if (next == 'x' && i + 2 < text.size()) {
                row.back() += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
                i += 2;
                continue;
            }
            row.back() += next == 't' ? '\t' : next == 'n' ? '\n' : next == 'r' ? '\r' : next;
        } else {
            row.back() += c;
        }
    }
    EXPECT_EQ(row, std::vector<std::string>(1)) << "the last row ends with LF";
    return rows;
}

// The machine-readable summaries carry every count, the losses by reason and every
// file, names byte for byte (JSON: "name_hex" when they are not UTF-8).
TEST(TarnwickSplit, SummaryAsTsvAndJson) {
    TempDir dir;
    const std::string list = "a@x\nb@x\nc@\xff\xfe\nd@e\x1bvil\ne@t\tab\nf@p/q\nno domain\n"
                             "g@ignored\n";
    WriteFile(dir / "list.txt", list);
    const std::vector<std::string> filter = {"-x", "ignored"};

    std::vector<std::string> args = filter;
    args.insert(args.end(), {"--summary=tsv", "-o", dir / "tsv", dir / "list.txt"});
    const ProcessResult tsv = RunProcess(kProgram, args, kBytes);
    EXPECT_EQ(tsv.exitCode, 3) << tsv.err;
    const std::vector<std::vector<std::string>> rows = ReadTsv(tsv.out);
    const std::vector<std::vector<std::string>> expectedRows = {
        {"kind", "name", "records"},
        {"counted", "", "7"},
        {"matched", "", "6"},
        {"written", "", "5"},
        {"appended_files", "", "0"},
        {"not_written", "the domain holds a slash or backslash", "1"},
        {"rejected", "no-at", "1"},
        {"rejected", "filtered", "1"},
        {"rejected", "slash", "1"},
        {"file", "x.txt", "2"},
        {"spelling", "x", "2"},
        {"file", "e\x1bvil.txt", "1"},
        {"spelling", "e\x1bvil", "1"},
        {"file", "t\tab.txt", "1"},
        {"spelling", "t\tab", "1"},
        {"file", "\xff\xfe.txt", "1"},
        {"spelling", "\xff\xfe", "1"},
    };
    EXPECT_EQ(rows, expectedRows) << tsv.out;

    args = filter;
    args.insert(args.end(), {"--summary=json", "-o", dir / "json", dir / "list.txt"});
    const ProcessResult json = RunProcess(kProgram, args, kBytes);
    EXPECT_EQ(json.exitCode, 3) << json.err;
    const nlohmann::json parsed = nlohmann::json::parse(json.out); // throws if not valid
    EXPECT_EQ(parsed["dry_run"], false);
    EXPECT_EQ(parsed["counted"], 7);
    EXPECT_EQ(parsed["matched"], 6);
    EXPECT_EQ(parsed["written"], 5);
    EXPECT_EQ(parsed["not_written"]["records"], 1);
    EXPECT_EQ(parsed["not_written"]["reasons"][0]["reason"],
              "the domain holds a slash or backslash");
    EXPECT_EQ(parsed["rejected"], nlohmann::json({{"no-at", 1}, {"filtered", 1}, {"slash", 1}}));
    const nlohmann::json& files = parsed["files"];
    ASSERT_EQ(files.size(), 4u);
    EXPECT_EQ(files[0]["name"], "x.txt");
    EXPECT_EQ(files[0]["records"], 2);
    EXPECT_FALSE(files[0].contains("name_hex"));
    EXPECT_EQ(files[1]["name"], "e\x1bvil.txt");
    EXPECT_EQ(files[3]["name"], "\xef\xbf\xbd\xef\xbf\xbd.txt"); // U+FFFD twice
    EXPECT_EQ(files[3]["name_hex"], "fffe2e747874");
    EXPECT_EQ(files[3]["records"], 1);
    // Standard output holds the JSON alone, for a pipe into a JSON tool.
    EXPECT_EQ(json.out.find("done"), std::string::npos);
}

// The JSON summary counts the write-outs: one per record one by one, one per file when
// everything fits the buffer in fast mode.
TEST(TarnwickSplit, JsonSummaryCountsWriteOuts) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x\nb@y\nc@x\nd@x\ne@y\nf@z\n");
    const struct {
        std::vector<std::string> mode;
        int writeOuts;
    } cases[] = {{{}, 6}, {{"--fast"}, 3}, {{"--fast", "--buffer", "4K"}, 3}};
    int run = 0;
    for (const auto& c : cases) {
        std::vector<std::string> args = c.mode;
        const std::string out = dir / ("out" + std::to_string(run++));
        args.insert(args.end(), {"--summary=json", "-o", out, dir / "list.txt"});
        const ProcessResult r = RunProcess(kProgram, args, kBytes);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const nlohmann::json parsed = nlohmann::json::parse(r.out);
        EXPECT_EQ(parsed["file_count"], 3) << r.out;
        EXPECT_EQ(parsed["write_outs"], c.writeOuts) << r.out;
    }
}

} // namespace
