// tarnwick-split given what a hostile tester gives it: item files in other encodings, an
// include list left empty, a list cut by Ctrl-Z, endless lines, too little memory, an
// output folder it cannot use, an output that cannot be written. Every case ends with a
// message a user can act on and an honest exit status.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Runs a shell command line; "$P" in it is the program.
ProcessResult Shell(const std::string& command, const std::string& cwd = {}) {
    return RunProcess("/bin/sh", {"-c", command, "sh"}, {"P=" + kProgram}, cwd);
}

TEST(ItemFiles, ReadAsListsOfItems) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@alpha\nb@beta\nc@gamma\nd@delta\n");
    WriteFile(dir / "bom.txt", "\xEF\xBB\xBF"
                               "alpha\r\n");
    WriteFile(dir / "cr.txt", "beta\rgamma\r");
    WriteFile(dir / "ctrlz.txt", "zzz\x1a\ndelta\n");
    struct Case {
        std::vector<std::string> args;
        Files files;
    };
    const Case cases[] = {
        {{"--include-file", dir / "bom.txt"}, {{"alpha.txt", "a@alpha\r\n"}}},
        {{"--include-file", dir / "cr.txt"},
         {{"beta.txt", "b@beta\r\n"}, {"gamma.txt", "c@gamma\r\n"}}},
        // A Ctrl-Z in an item file is a byte like any other: the second item still counts.
        {{"--exclude-file", dir / "ctrlz.txt"},
         {{"alpha.txt", "a@alpha\r\n"}, {"beta.txt", "b@beta\r\n"}, {"gamma.txt", "c@gamma\r\n"}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::string out = dir / ("out" + std::to_string(n++));
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"-o", out, dir / "list.txt"});
        const ProcessResult r = RunProcess(kProgram, args, {"LC_ALL=C"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFolder(out), c.files) << c.args[1];
    }
}

TEST(ItemFiles, Utf16IsRefused) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@alpha\n");
    WriteFile(dir / "utf16.txt", std::string("\xFF\xFE"
                                             "a\0l\0\r\0\n\0",
                                             10));
    WriteFile(dir / "nul.txt", std::string("a\0l\0\r\0\n\0", 8));
    for (const char* option : {"--include-file", "--exclude-file"}) {
        for (const char* file : {"utf16.txt", "nul.txt"}) {
            const ProcessResult r =
                RunProcess(kProgram, {option, dir / file, "-o", dir / "out", dir / "list.txt"});
            EXPECT_EQ(r.exitCode, 2) << option << " " << file;
            EXPECT_EQ(r.out, "");
            EXPECT_TRUE(r.err.starts_with("tarnwick-split: item file \"" + (dir / file) + "\" "))
                << r.err;
            EXPECT_NE(r.err.find("UTF-16"), std::string::npos) << r.err;
        }
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// /dev/zero as an item file is refused at its first NUL, under a memory limit that reading
// it whole would break.
TEST(ItemFiles, EndlessDeviceIsRefusedAtItsFirstNul) {
    if (kSanitized)
        GTEST_SKIP() << "an address space limit does not fit a sanitizer's shadow memory";
    TempDir dir;
    WriteFile(dir / "list.txt", "a@alpha\n");
    ChildProcess child(kProgram,
                       {"--include-file", "/dev/zero", "-o", dir / "out", dir / "list.txt"});
    child.SetMemoryLimit(100L << 20);
    child.Start();
    const ProcessResult r = child.Wait();
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_TRUE(r.err.starts_with(
        "tarnwick-split: item file \"/dev/zero\" holds NUL bytes (UTF-16 or not text)\n"))
        << r.err;
    EXPECT_FALSE(fs::exists(dir / "out"));
}

// An include list that ends up empty would accept every line: refused.
TEST(IncludeList, EmptyIsRefused) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@alpha\n");
    WriteFile(dir / "empty.txt", "");
    WriteFile(dir / "blank.txt", "\r\n\r\n");
    const std::vector<std::vector<std::string>> cases = {
        {"-i", ""}, {"--include-file", dir / "empty.txt"}, {"--include-file", dir / "blank.txt"}};
    for (std::vector<std::string> args : cases) {
        args.insert(args.end(), {"-o", dir / "out", dir / "list.txt"});
        const ProcessResult r = RunProcess(kProgram, args);
        EXPECT_EQ(r.exitCode, 2) << args[1];
        EXPECT_NE(r.err.find("tarnwick-split: the include list is empty"), std::string::npos)
            << r.err;
    }
    EXPECT_FALSE(fs::exists(dir / "out"));
    // An empty exclude item excludes nothing, as before.
    const ProcessResult excluded =
        RunProcess(kProgram, {"-x", "", "-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(excluded.exitCode, 0) << excluded.err;
}

TEST(ListCtrlZ, SaysWhereItStoppedAndWhatWasLeft) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x\r\n\x1a"
                                "b@y\r\n");
    const ProcessResult file = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(file.exitCode, 0) << file.err;
    EXPECT_EQ(file.out, "1/1 done\n");
    EXPECT_EQ(file.err, "tarnwick-split: a Ctrl-Z at byte 5 ended the list; 5 byte(s) after it "
                        "were not read\n");
    EXPECT_EQ(ReadFolder(dir / "out"), (Files{{"x.txt", "a@x\r\n"}}));

    ChildProcess child(kProgram, {"-o", dir / "piped", "-"});
    child.UseInputPipe();
    child.Start();
    child.WriteInput("a@x\r\nb@y\x1a"
                     "c@z\r\n");
    child.CloseInput();
    const ProcessResult piped = child.Wait();
    EXPECT_EQ(piped.exitCode, 0);
    EXPECT_EQ(
        piped.err,
        "tarnwick-split: a Ctrl-Z at byte 8 ended the list; anything after it was not read\n");
}

// A Ctrl-Z as a file's last byte is the old DOS end-of-file marker: nothing was left out.
TEST(ListCtrlZ, AsTheLastByteOfAFileIsNoWarning) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x\r\n\x1a");
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1/1 done\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ReadFolder(dir / "out"), (Files{{"x.txt", "a@x\r\n"}}));
}

// /dev/zero as the list: one endless line. It ends at the documented limit, with the
// records before it written whole and exit 1, instead of eating the memory.
TEST(EndlessLine, EndsAtTheLineLimit) {
    TempDir dir;
    const ProcessResult zero = RunProcess(kProgram, {"-o", dir / "out", "/dev/zero"});
    EXPECT_EQ(zero.exitCode, 1);
    EXPECT_EQ(zero.err, "tarnwick-split: Line 1 of \"/dev/zero\" is longer than 256 MiB: the "
                        "split stops there\n");
    for (const char* mode : {"", "--fast"}) {
        const ProcessResult piped = Shell(std::string("{ printf 'a@x\\nb@y\\n'; cat /dev/zero; } | "
                                                      "\"$P\" ") +
                                          mode + " -o '" + (dir / "piped") + mode + "' -");
        EXPECT_EQ(piped.exitCode, 1) << mode;
        EXPECT_EQ(piped.out, "") << mode; // a failed run prints no count
        EXPECT_NE(piped.err.find("Line 3 of \"-\" is longer than 256 MiB"), std::string::npos)
            << piped.err;
        EXPECT_EQ(ReadFolder(dir / "piped" + mode),
                  (Files{{"x.txt", "a@x\r\n"}, {"y.txt", "b@y\r\n"}}));
    }
}

// A 100 MiB line costs about its own length once: it fits where its two or three copies
// would not, in both modes.
TEST(Memory, ALongLineIsHeldOnce) {
    if (kSanitized)
        GTEST_SKIP() << "an address space limit does not fit a sanitizer's shadow memory";
    TempDir dir;
    constexpr long kLine = 100L << 20;
    for (const char* mode : {"", "--fast"}) {
        const std::string out = dir / (std::string("out") + mode);
        ChildProcess split("/bin/sh",
                           {"-c",
                            "{ head -c " + std::to_string(kLine) +
                                " /dev/zero | tr '\\0' z; printf '@big\\r\\n'; } | \"$P\" " + mode +
                                " -o '" + out + "' -",
                            "sh"});
        split.SetEnvironment({"P=" + kProgram});
        split.SetMemoryLimit(220L << 20);
        split.Start();
        const ProcessResult r = split.Wait();
        EXPECT_EQ(r.exitCode, 0) << mode << r.err;
        EXPECT_EQ(r.out, "1/1 done\n");
        EXPECT_EQ(fs::file_size(out + "/big.txt"), static_cast<std::uintmax_t>(kLine + 6)) << mode;
    }
}

// Fast mode asked for more memory than the process may have: the records gathered so far
// are written whole, then a message and exit 1, never an abort.
TEST(Memory, GatheringBufferThatCannotBeHadEndsWithAMessage) {
    if (kSanitized)
        GTEST_SKIP() << "an address space limit does not fit a sanitizer's shadow memory";
    TempDir dir;
    const std::string out = dir / "out";
    ChildProcess split("/bin/sh",
                       {"-c",
                        "yes 'someone.with.a.long.local.part@x.example' | head -n 3000000 | "
                        "\"$P\" --fast --buffer 2G -o '" +
                            out + "' -",
                        "sh"});
    split.SetEnvironment({"P=" + kProgram});
    split.SetMemoryLimit(120L << 20);
    split.Start();
    const ProcessResult r = split.Wait();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.out, ""); // a failed run prints no count that reads as done
    long matched = 0;
    const std::size_t at = r.err.find("tarnwick-split: Out of memory at line ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // The line that found no memory is named: the one after the last written.
    ASSERT_EQ(std::sscanf(r.err.c_str() + at, "tarnwick-split: Out of memory at line %ld of \"-\"",
                          &matched),
              1)
        << r.err;
    const std::string bytes = ReadFile(out + "/x.example.txt");
    const std::string record = "someone.with.a.long.local.part@x.example\r\n";
    ASSERT_EQ(bytes.size() % record.size(), 0u);
    // Every line counted before the failure was written; the one that failed was not.
    EXPECT_EQ(static_cast<long>(bytes.size() / record.size()), matched - 1);
    EXPECT_EQ(bytes.find_first_not_of(record.substr(0, 1)), 1u);
}

// A line that the memory cannot hold is named, as any other lack of memory is.
TEST(Memory, ALineThatDoesNotFitEndsWithOutOfMemory) {
    if (kSanitized)
        GTEST_SKIP() << "an address space limit does not fit a sanitizer's shadow memory";
    TempDir dir;
    const std::string out = dir / "out";
    ChildProcess split("/bin/sh", {"-c",
                                   "{ printf 'a@x\\r\\n'; head -c 50000000 /dev/zero | tr '\\0' z; "
                                   "printf '@big\\r\\n'; } | \"$P\" -o '" +
                                       out + "' -",
                                   "sh"});
    split.SetEnvironment({"P=" + kProgram});
    // Room for the program and its libraries (ICU's character data maps some 30 MiB),
    // not for the line.
    split.SetMemoryLimit(64L << 20);
    split.Start();
    const ProcessResult r = split.Wait();
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_EQ(r.err, "tarnwick-split: Out of memory at line 2 of \"-\"\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(ReadFolder(out), (Files{{"x.txt", "a@x\r\n"}}));
}

TEST(Memory, BufferLargerThanTheMachineIsRefused) {
    const ProcessResult r = RunProcess(kProgram, {"--buffer", "99999999G", "list.txt"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("is more than this machine's memory"), std::string::npos) << r.err;
}

// A folder that cannot be used is found before the list is read: the list here is a
// pipe that never ends, so a program that read it would never exit.
TEST(OutputFolder, UnusableIsFoundBeforeTheListIsRead) {
    TempDir dir;
    WriteFile(dir / "file", "in the way");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    const struct {
        std::string folder;
        std::string reason;
    } cases[] = {
        {dir / "file", "Not a directory"},
        {dir / "file/sub", "Not a directory"},
        {dir / "missing/out", "the folder that would hold it is missing"},
        {dir / "dangling", "is a symbolic link to nothing"},
    };
    // A dry run writes nothing, but says what the real run would find.
    for (const bool dryRun : {false, true}) {
        for (const auto& c : cases) {
            std::vector<std::string> args = {"-o", c.folder, "-"};
            if (dryRun)
                args.insert(args.begin(), "-n");
            ChildProcess child(kProgram, args);
            child.UseInputPipe();
            child.Start();
            ProcessResult r;
            ASSERT_TRUE(child.WaitWithin(std::chrono::seconds(20), r))
                << c.folder << (dryRun ? " (dry run)" : "") << ": still reading the list";
            EXPECT_EQ(r.exitCode, 1) << c.folder << (dryRun ? " (dry run)" : "");
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "tarnwick-split: cannot use the output folder \"" + c.folder +
                                 "/\": " + c.reason + "\n");
        }
    }
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

// A folder a dry run would make is fine for it, and it makes none.
TEST(OutputFolder, DryRunIntoAFolderThatCanBeMadeMakesNothing) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@b.example\r\n");
    const ProcessResult r = RunProcess(kProgram, {"-n", "-o", dir / "new", dir / "list.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "1/1 done\nfiles to write: 1\ntop 1 by records:\n  1  b.example\n");
    EXPECT_FALSE(fs::exists(dir / "new"));
}

TEST(Messages, OpenFailureSaysWhy) {
    TempDir dir;
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "none.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, "tarnwick-split: Open file \"" + (dir / "none.txt") +
                         "\" failed: No such file or directory\n");
}

TEST(Messages, LostLinesNameTheirReasonsAndTheFirstFile) {
    TempDir dir;
    fs::create_directories(dir / "out/blocked.example.txt");
    WriteFile(dir / "list.txt", "a@p/q\nb@blocked.example\nc@ok\n");
    const ProcessResult r = RunProcess(kProgram, {"-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_NE(r.err.find("2 accepted line(s) could not be written"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1: the domain holds a slash or backslash"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("the first was for \"" + (dir / "out/blocked.example.txt") + "\": "),
              std::string::npos)
        << r.err;
}

// Runs the program with standard output on a pipe nobody reads any more.
int RunIntoClosedPipe(const std::vector<std::string>& args, std::string& err) {
    int out[2];
    int errPipe[2];
    if (::pipe(out) != 0 || ::pipe(errPipe) != 0)
        return -1;
    ::close(out[0]);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(errPipe[1], STDERR_FILENO);
        std::vector<char*> argv{const_cast<char*>(kProgram.c_str())};
        for (const std::string& arg : args)
            argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        ::execv(kProgram.c_str(), argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(errPipe[1]);
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(errPipe[0], buffer, sizeof buffer)) > 0)
        err.append(buffer, static_cast<std::size_t>(got));
    ::close(errPipe[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The count on standard output is part of the result: when it cannot be written, the
// run does not end in success.
TEST(StandardOutput, AFailedWriteIsReported) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x\n");
    const ProcessResult full =
        Shell("\"$P\" -o '" + (dir / "out") + "' '" + (dir / "list.txt") + "' > /dev/full");
    EXPECT_EQ(full.exitCode, 1);
    EXPECT_EQ(full.err,
              "tarnwick-split: cannot write to standard output: No space left on device\n");
    const ProcessResult help = Shell("\"$P\" --help > /dev/full");
    EXPECT_EQ(help.exitCode, 1);
}

// A reader that goes away (`| head`) ends the program quietly, as SIGPIPE ends the standard
// tools, after the whole split is written; the help text likewise.
TEST(StandardOutput, AReaderThatWentAwayEndsItQuietly) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@x\nb@y\n");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--fast", "--summary"}}) {
        std::string err;
        std::vector<std::string> args = extra;
        args.insert(args.end(), {"-o", dir / "out", dir / "list.txt"});
        EXPECT_EQ(RunIntoClosedPipe(args, err), 128 + SIGPIPE);
        // The second run appends to the first run's files, and says so: nothing else.
        EXPECT_EQ(err, extra.empty() ? ""
                                     : "tarnwick-split: appended to 2 file(s) that already held "
                                       "records: a run over the same list again writes its "
                                       "records again (--dedupe=folder skips addresses "
                                       "already there)\n");
    }
    EXPECT_EQ(ReadFolder(dir / "out"),
              (Files{{"x.txt", "a@x\r\na@x\r\n"}, {"y.txt", "b@y\r\nb@y\r\n"}}));
    std::string err;
    EXPECT_EQ(RunIntoClosedPipe({"--help"}, err), 128 + SIGPIPE);
    EXPECT_EQ(err, "");
}

// A list that cannot be opened leaves nothing behind: the output folder is made only once
// the list is open (a folder in the way is still named before anything is read).
TEST(Messages, AListThatCannotBeOpenedMakesNoFolder) {
    TempDir dir;
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--fast"}}) {
        std::vector<std::string> args = extra;
        args.push_back("nosuch.txt");
        ChildProcess child(kProgram, args);
        child.SetWorkingDirectory(dir.Path().string());
        child.Start();
        const ProcessResult r = child.Wait();
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err,
                  "tarnwick-split: Open file \"nosuch.txt\" failed: No such file or directory\n");
        EXPECT_TRUE(ListFolder(dir.Path().string()).empty());
    }
    WriteFile(dir / "list.txt", "a@x\n");
    const ProcessResult made = RunProcess(kProgram, {"-o", dir / "made", dir / "list.txt"});
    EXPECT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(ReadFile(dir / "made/x.txt"), "a@x\r\n");
}

// Names are bytes of the list: control bytes in them must not reach a terminal raw.
TEST(Messages, ControlBytesInNamesAreEscaped) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@e\x1b]0;pwned\x07vil\nb@bell\x07\n");
    const ProcessResult r =
        RunProcess(kProgram, {"--summary", "-o", dir / "out", dir / "list.txt"}, {"LC_ALL=C"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find('\x07'), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  1  bell\\x07\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  1  e\\x1b]0;pwned\\x07vil\n"), std::string::npos) << r.out;
}

// Messages that echo a name the user gave (a list, an item file) escape its control
// bytes as the summary does, so a name cannot drive the terminal either.
TEST(Messages, ControlBytesInEchoedNamesAreEscaped) {
    TempDir dir;
    const std::string name = "\x1b]0;pwned\x07.txt";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{dir / name},
         "tarnwick-split: Open file \"" + (dir / "\\x1b]0;pwned\\x07.txt") +
             "\" failed: No such file or directory\n"},
        {{"--include-file", dir / name, dir / "list.txt"},
         "tarnwick-split: item file \"" + (dir / "\\x1b]0;pwned\\x07.txt") +
             "\" cannot be read: No such file or directory\n"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), {"-o", dir / "out"});
        const ProcessResult r = RunProcess(kProgram, args, {"LC_ALL=C"});
        EXPECT_NE(r.exitCode, 0);
        EXPECT_TRUE(r.err.starts_with(c.err)) << r.err;
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    }
}

} // namespace
