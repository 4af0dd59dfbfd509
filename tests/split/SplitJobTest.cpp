#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/ScopedCodePage.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/resource.h>
#include <unistd.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct JobRun {
    TempDir dir;
    SplitRequest request; // besides the list, the filter, single file and the folder
    EventRecorder events;
    std::stop_source stop;
    SplitJobResult result;

    std::string Output() const { return dir / "Result/"; }

    void Run(const std::string& input, const std::string& filter = "", bool include = true,
             bool single = false) {
        WriteFile(dir / "list.txt", input);
        request.strInputPath = CString(dir / "list.txt");
        SetFilter(request, filter, include);
        request.bSingleFile = single;
        Again();
    }
    void Again() {
        request.strOutputFolder = CString(Output());
        result = RunSplitJob(request, events, stop.get_token());
    }
};

TEST(SplitJobEvents, EmptyFile) {
    JobRun run;
    run.Run("");
    EXPECT_TRUE(run.events.log.empty()); // nothing counted: the dialog's count stays
    EXPECT_TRUE(run.result.bInputOpened);
    EXPECT_FALSE(run.result.Failed());
    EXPECT_TRUE(ListFolder(run.Output()).empty());
}

TEST(SplitJobEvents, MissingFileFailsAfterTheFolderIsMade) {
    JobRun run;
    run.request.strInputPath = CString(run.dir / "missing.txt");
    run.Again();
    ASSERT_EQ(run.result.arrFailures.size(), 1u);
    const SplitFailure& failure = run.result.arrFailures[0];
    EXPECT_EQ(failure.kind, SplitFailureKind::ListNotOpened);
    EXPECT_EQ(failure.path, run.dir / "missing.txt");
    EXPECT_EQ(failure.error, ENOENT);
    EXPECT_TRUE(run.events.log.empty());
    EXPECT_TRUE(std::filesystem::is_directory(run.Output())); // made before the open
    EXPECT_FALSE(run.result.bInputOpened);
}

// The command line opens the list first: a list that cannot be opened makes no folder.
TEST(SplitJobEvents, ListOpenedFirstMakesNoFolderWhenItIsMissing) {
    JobRun run;
    run.request.bOpenListFirst = true;
    run.request.strInputPath = CString(run.dir / "missing.txt");
    run.Again();
    ASSERT_EQ(run.result.arrFailures.size(), 1u);
    EXPECT_EQ(run.result.arrFailures[0].kind, SplitFailureKind::ListNotOpened);
    EXPECT_FALSE(std::filesystem::exists(run.Output()));
}

TEST(SplitJobEvents, StopBeforeTheFirstLineReadsNothing) {
    JobRun run;
    run.stop.request_stop();
    run.Run("a@alpha\r\n");
    EXPECT_TRUE(run.events.log.empty());
    EXPECT_FALSE(run.result.Failed());
    EXPECT_TRUE(ListFolder(run.Output()).empty());
}

TEST(SplitJobEvents, StopInTheMiddleFinishesTheLineInProgress) {
    JobRun run;
    run.events.onCounted = [&] {
        if (run.events.count == "2/2")
            run.stop.request_stop();
    };
    run.Run("a@alpha\r\nskipped\r\nb@beta\r\nc@gamma\r\n", "a\r\nb");
    EXPECT_EQ(run.events.log, (std::vector<std::string>{"Counted 1/1", "Counted 2/2"}));
    EXPECT_FALSE(run.result.Failed());
    EXPECT_EQ(ReadFolder(run.Output()),
              (Files{{"alpha.txt", "a@alpha\r\n"}, {"beta.txt", "b@beta\r\n"}}));
}

TEST(SplitJobEvents, RejectedLinesAreCountedNotWritten) {
    JobRun run;
    run.Run("ann@alpha.example\nbob@beta.example\nno domain\n", "alpha");
    EXPECT_EQ(run.events.log, (std::vector<std::string>{"Counted 1/1", "Counted 1/2"}));
    EXPECT_EQ(ReadFolder(run.Output()), (Files{{"alpha.example.txt", "ann@alpha.example\r\n"}}));
    EXPECT_EQ(run.result.nTotal, 2);
    EXPECT_EQ(run.result.nMatched, 1);
}

struct OutputCase {
    const char* name;
    std::string input;
    std::string filter;
    bool include;
    bool single;
    Files files;
    std::string count; // the last count; empty when no line was counted
    std::int64_t lost = 0;
};

class SplitJobOutput : public testing::TestWithParam<OutputCase> {};

TEST_P(SplitJobOutput, WritesTheExpectedFiles) {
    const OutputCase& c = GetParam();
    JobRun run;
    run.Run(c.input, c.filter, c.include, c.single);
    EXPECT_EQ(ReadFolder(run.Output()), c.files);
    EXPECT_EQ(run.events.count, c.count);
    EXPECT_EQ(run.result.nLost, c.lost);
    EXPECT_FALSE(run.result.Failed());
}

INSTANTIATE_TEST_SUITE_P(
    EdgeCases, SplitJobOutput,
    testing::Values(
        OutputCase{"SkippedLines",
                   "\r\nalpha\r\nalpha@\r\n@alpha\r\n",
                   "",
                   true,
                   false,
                   {{"alpha.txt", "@alpha\r\n"}},
                   "1/1"},
        OutputCase{"DomainAfterFirstAt",
                   "ann@beta@gamma\n",
                   "",
                   true,
                   false,
                   {{"beta@gamma.txt", "ann@beta@gamma\r\n"}},
                   "1/1"},
        OutputCase{"SpacesKept",
                   " ann@beta \n",
                   "",
                   true,
                   false,
                   {{"beta .txt", " ann@beta \r\n"}},
                   "1/1"},
        OutputCase{"LetterCaseSharesAFile",
                   "ann@Beta\nbob@beta\ncid@BETA\n",
                   "",
                   true,
                   false,
                   {{"Beta.txt", "ann@Beta\r\nbob@beta\r\ncid@BETA\r\n"}},
                   "3/3"},
        OutputCase{"LfAndCrLfAlike",
                   "a@x\nb@y\r\nc@x",
                   "",
                   true,
                   false,
                   {{"x.txt", "a@x\r\nc@x\r\n"}, {"y.txt", "b@y\r\n"}},
                   "3/3"},
        OutputCase{"CrCrLfKeepsOneCr",
                   "ann@beta\r\r\n",
                   "",
                   true,
                   false,
                   {{"beta\r.txt", "ann@beta\r\r\n"}},
                   "1/1"},
        OutputCase{"CtrlZEndsTheInput",
                   "a@x\r\n\x1a"
                   "b@y\r\n",
                   "",
                   true,
                   false,
                   {{"x.txt", "a@x\r\n"}},
                   "1/1"},
        OutputCase{
            "Utf16HasNoDomain", std::string("a\0@\0b\0\r\0\n\0", 10), "", true, false, {}, ""},
        OutputCase{"SingleFileTakesEveryDomain",
                   "a@x\nb@y/z\nc@w\\v\n",
                   "",
                   true,
                   true,
                   {{"FilterMatched.txt", "a@x\r\nb@y/z\r\nc@w\\v\r\n"}},
                   "3/3"},
        OutputCase{"SlashDomainCountedNotWritten",
                   "a@x\nb@y/z\nc@w\\v\n",
                   "",
                   true,
                   false,
                   {{"x.txt", "a@x\r\n"}},
                   "3/3",
                   2},
        OutputCase{"EmptyFilterExcludeWritesAll",
                   "a@x\nb@y\n",
                   "\r\n\r\n",
                   false,
                   false,
                   {{"x.txt", "a@x\r\n"}, {"y.txt", "b@y\r\n"}},
                   "2/2"},
        OutputCase{"ExcludeDropsMatches",
                   "test@alpha\nann@contest\nann@alpha\n",
                   "test",
                   false,
                   false,
                   {{"alpha.txt", "ann@alpha\r\n"}},
                   "1/3"},
        OutputCase{"LongLineWrittenWhole",
                   std::string(700, 'n') + "@host\n",
                   "",
                   true,
                   false,
                   {{"host.txt", std::string(700, 'n') + "@host\r\n"}},
                   "1/1"}),
    [](const testing::TestParamInfo<OutputCase>& p) { return p.param.name; });

TEST(SplitJob, SecondRunAppendsAgain) {
    JobRun run;
    run.Run("a@x\n");
    run.Again();
    EXPECT_EQ(ReadFolder(run.Output()), (Files{{"x.txt", "a@x\r\na@x\r\n"}}));
}

TEST(SplitJob, ExistingFileKeepsItsLetterCase) {
    JobRun run;
    std::filesystem::create_directory(run.Output());
    WriteFile(run.Output() + "BETA.txt", "old\r\n");
    run.Run("ann@beta\n");
    EXPECT_EQ(ReadFolder(run.Output()), (Files{{"BETA.txt", "old\r\nann@beta\r\n"}}));
}

TEST(SplitJob, TrailByteSlashIsNotASlash) {
    // In Shift-JIS 0x95 0x5C is one character whose second byte is a backslash byte.
    JobRun run;
    run.request.codePage = CodePage(932);
    run.Run("a@\x95\x5C\nb@x\x5Cy\n");
    EXPECT_EQ(ReadFolder(run.Output()), (Files{{"\x95\x5C.txt", "a@\x95\x5C\r\n"}}));
    EXPECT_EQ(run.result.nLost, 1);
}

// The job walks by its request's code page, whatever the process selected: in GBK an '@'
// or 'A' right after the lead byte 0x81 is a trail byte (no domain's start, no letter to
// fold, no start of the filter item "A@"); byte by byte each is itself. Both writers.
struct RequestCodePageCase {
    int request;
    int process;
    WriterKind writer;
};

class RequestCodePage : public testing::TestWithParam<RequestCodePageCase> {};

INSTANTIATE_TEST_SUITE_P(Cases, RequestCodePage,
                         testing::Values(RequestCodePageCase{936, 0, WriterKind::PerRecord},
                                         RequestCodePageCase{936, 0, WriterKind::Gathering},
                                         RequestCodePageCase{0, 936, WriterKind::PerRecord},
                                         RequestCodePageCase{0, 936, WriterKind::Gathering}));

TEST_P(RequestCodePage, IsTheOneTheJobWalksBy) {
    const RequestCodePageCase& c = GetParam();
    ScopedCodePage process(c.process);
    JobRun run;
    run.request.codePage = CodePage(c.request);
    run.request.eWriter = c.writer;
    run.Run("a\x81@b@x.example\n"
            "c@\x81"
            "A.example\n"
            "d@\x81"
            "a.example\n"
            "e\x81"
            "A@y.example\n",
            "A@", false);
    const Files byCharacters = {
        {"x.example.txt", "a\x81@b@x.example\r\n"},
        {"\x81"
         "A.example.txt",
         "c@\x81"
         "A.example\r\n"},
        {"\x81"
         "a.example.txt",
         "d@\x81"
         "a.example\r\n"},
        {"y.example.txt", "e\x81"
                          "A@y.example\r\n"},
    };
    const Files byBytes = {
        {"b@x.example.txt", "a\x81@b@x.example\r\n"},
        {"\x81"
         "A.example.txt",
         "c@\x81"
         "A.example\r\nd@\x81"
         "a.example\r\n"},
    };
    EXPECT_EQ(ReadFolder(run.Output()), c.request == 936 ? byCharacters : byBytes);
}

// An output folder that cannot take files would lose every record: the job says so
// before it reads the list and ends as when the list cannot be opened, nothing counted.
TEST(SplitJobEvents, OutputFolderThatCannotBeUsedEndsTheJobBeforeReading) {
    JobRun run;
    WriteFile(run.dir / "Result", "in the way");
    run.Run("a@x\nb@y\n");
    ASSERT_EQ(run.result.arrFailures.size(), 1u);
    const SplitFailure& failure = run.result.arrFailures[0];
    EXPECT_EQ(failure.kind, SplitFailureKind::FolderUnusable);
    EXPECT_EQ(failure.path, run.Output());
    EXPECT_EQ(failure.folderProblem.kind, FolderProblem::System);
    EXPECT_EQ(failure.folderProblem.error, ENOTDIR);
    EXPECT_TRUE(run.result.FolderFailed());
    EXPECT_TRUE(run.events.log.empty());
    EXPECT_FALSE(run.result.bInputOpened);
    EXPECT_EQ(run.result.nMatched, 0);
    EXPECT_EQ(ReadFile(run.dir / "Result"), "in the way");
}

// No line may reach a file outside the output folder.
TEST(SplitJob, HostileDomainsStayInsideTheOutputFolder) {
    JobRun run;
    const std::string longName(4096, 'z');
    std::string input = "a@../escape\n"
                        "b@/tmp/abs\n"
                        "c@..\\win\n"
                        "d@..\n"
                        "e@.\n";
    input.append("f@x\0/../nul\n", 12);
    input += "g@\x01\x1f\x7f\n";
    input += "h@" + longName + "\n";
    input += "i@" + std::string(240, 'y') + "\n";
    run.Run(input);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(run.dir.Path())) {
        const std::string path = entry.path().string();
        const bool inside = path.rfind(run.Output(), 0) == 0 || path == run.dir / "list.txt" ||
                            path + "/" == run.Output();
        EXPECT_TRUE(inside) << path;
    }
    EXPECT_EQ(ReadFolder(run.Output()),
              (Files{{"...txt", "d@..\r\n"},
                     {"..txt", "e@.\r\n"},
                     {"x.txt", "f@x\r\n"},
                     {"\x01\x1f\x7f.txt", "g@\x01\x1f\x7f\r\n"},
                     {std::string(240, 'y') + ".txt", "i@" + std::string(240, 'y') + "\r\n"}}));
    EXPECT_EQ(run.events.count, "9/9");
    EXPECT_EQ(run.result.nLost, 4); // three with slashes, one name too long for the system
    ASSERT_EQ(run.result.arrLosses.size(), 2u);
    EXPECT_EQ(run.result.arrLosses[0].strReason, kReasonSlash);
    EXPECT_EQ(run.result.arrLosses[0].nRecords, 3);
    EXPECT_EQ(run.result.arrLosses[1].strReason, std::strerror(ENAMETOOLONG));
    EXPECT_EQ(run.result.arrLosses[1].nRecords, 1);
}

// A disk that fills up mid-split: the job says which file failed and why, ends as
// every job ends, and leaves whole records only.
TEST(SplitJob, FailedWriteEndsTheJobWithAMessageAndNoTornRecord) {
    JobRun run;
    std::string input;
    for (int i = 0; i < 50; ++i)
        input += "user" + std::to_string(i) + "@full.example\n";
    WriteFile(run.dir / "list.txt", input);
    run.request.strInputPath = CString(run.dir / "list.txt");

    rlimit previous{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = previous;
    small.rlim_cur = 200;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    run.Again();
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);

    const std::string path = run.Output() + "full.example.txt";
    const std::string written = ReadFile(path);
    ASSERT_LE(written.size(), 200u);
    // Whole records, in input order.
    std::string expected;
    for (int i = 0; expected.size() < written.size(); ++i)
        expected += "user" + std::to_string(i) + "@full.example\r\n";
    EXPECT_EQ(written, expected);
    // Counts add up: the record that failed is counted as not written, with its reason.
    const std::int64_t records = std::count(written.begin(), written.end(), '\n');
    EXPECT_EQ(run.result.nMatched, records + 1);
    EXPECT_EQ(run.result.nLost, 1);
    ASSERT_EQ(run.result.arrLosses.size(), 1u);
    EXPECT_EQ(run.result.arrLosses[0].strReason, std::strerror(EFBIG));
    ASSERT_EQ(run.result.arrFailures.size(), 1u);
    EXPECT_EQ(run.result.arrFailures[0].kind, SplitFailureKind::WriteFailed);
    EXPECT_EQ(run.result.arrFailures[0].path, path);
    EXPECT_EQ(run.result.arrFailures[0].error, EFBIG);
}

// A dry run reads and counts as a real one, and leaves no trace on the disk.
TEST(SplitJob, DryRunWritesNothingAndMakesNoFolder) {
    JobRun run;
    run.request.eWriter = WriterKind::DryRun;
    run.Run("a@x\nb@Y\nc@y\nd@p/q\nno domain\na@" + std::string(300, 'n') + "\n");
    EXPECT_FALSE(std::filesystem::exists(run.Output()));
    EXPECT_EQ(run.events.count, "5/5");
    EXPECT_EQ(run.result.nLost, 2); // a slash, and a path too long to open
    ASSERT_EQ(run.result.arrFiles.size(), 2u);
    EXPECT_EQ(run.result.arrFiles[0].name, "x.txt");
    EXPECT_EQ(run.result.arrFiles[0].records, 1);
    EXPECT_EQ(run.result.arrFiles[1].name, "Y.txt");
    EXPECT_EQ(run.result.arrFiles[1].records, 2);
}

TEST(SplitJob, ResultCountsTheRecordsOfEveryFileWritten) {
    JobRun run;
    std::filesystem::create_directory(run.Output());
    WriteFile(run.Output() + "OLD.txt", "before\r\n");
    run.Run("a@old\nb@new\nc@Old\n");
    std::map<std::string, std::int64_t> tally;
    for (const WrittenFile& file : run.result.arrFiles)
        tally[file.name] = file.records;
    EXPECT_EQ(tally, (std::map<std::string, std::int64_t>{{"OLD.txt", 2}, {"new.txt", 1}}));
}

TEST(SplitJob, ProgressEveryFewThousandLinesAndAtTheEnd) {
    JobRun run;
    run.events.logCounts = false;
    const std::vector<SplitProgress>& reports = run.events.progress;
    std::string input;
    for (int i = 0; i < 2 * kProgressLines + 10; ++i)
        input += i % 2 ? "u" + std::to_string(i) + "@x\n" : std::string("no domain\n");
    run.Run(input, "u1");
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[0].nLines, kProgressLines);
    EXPECT_EQ(reports[1].nLines, 2 * kProgressLines);
    EXPECT_LT(reports[0].nPosition, reports[1].nPosition);
    const SplitProgress& last = reports.back();
    EXPECT_EQ(last.nLines, 2 * kProgressLines + 10);
    EXPECT_EQ(last.nPosition, input.size());
    EXPECT_EQ(last.nLength, input.size());
    EXPECT_EQ(last.nTotal, run.result.nTotal);
    EXPECT_EQ(last.nMatched, run.result.nMatched);
    EXPECT_EQ(reports[1].nTotal, kProgressLines);
}

// With LF line ends, a file that lacks its last line end gets an LF, not a CR LF.
TEST(SplitJob, LfRunEndsAnUnendedFileWithLf) {
    for (const WriterKind writer : {WriterKind::PerRecord, WriterKind::Gathering}) {
        JobRun run;
        std::filesystem::create_directory(run.Output());
        WriteFile(run.Output() + "x.txt", "torn@x");
        run.request.eLineEnd = LineEnd::Lf;
        run.request.eWriter = writer;
        run.Run("a@x\r\nb@x\n");
        EXPECT_EQ(ReadFile(run.Output() + "x.txt"), "torn@x\na@x\nb@x\n");
        EXPECT_EQ(run.result.arrEndedFiles, std::vector<std::string>{run.Output() + "x.txt"});
    }
}

// Another program appends to the list while the job reads it, half a line at a time: the
// job reads the list as long as it was at the open and leaves the rest, whole or not, for
// the next run. Each mode, through the block scanner and through the character walk.
struct ListModeCase {
    WriterKind writer;
    int codePage;
};

class GrowingList : public testing::TestWithParam<ListModeCase> {};

INSTANTIATE_TEST_SUITE_P(Modes, GrowingList,
                         testing::Values(ListModeCase{WriterKind::PerRecord, 0},
                                         ListModeCase{WriterKind::Gathering, 0},
                                         ListModeCase{WriterKind::PerRecord, 936},
                                         ListModeCase{WriterKind::Gathering, 936}));

void AppendTo(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

TEST_P(GrowingList, ReadUpToItsLengthAtTheOpen) {
    JobRun run;
    run.request.eWriter = GetParam().writer;
    run.request.codePage = CodePage(GetParam().codePage);
    const std::string list = run.dir / "list.txt";
    int halves = 0;
    std::string late; // the lines appended, once whole
    // Polled after every line; the count shows the list is open and being read.
    // After every counted line: the list is open and being read.
    run.events.onCounted = [&] {
        if (halves < 40) {
            const std::string name = "late" + std::to_string(halves / 2 + 1);
            AppendTo(list, halves % 2 == 0 ? name + "@b" : "et\n");
            if (halves % 2 == 1)
                late += name + "@bet\r\n";
            ++halves;
        }
    };
    run.Run("a@x\nb@y\nc@x\n");
    EXPECT_GT(halves, 0);
    EXPECT_EQ(ReadFolder(run.Output()), (Files{{"x.txt", "a@x\r\nc@x\r\n"}, {"y.txt", "b@y\r\n"}}));
    EXPECT_EQ(run.result.nTotal, 3);
    EXPECT_FALSE(run.result.Failed());

    // The next run takes what was appended, once its writer has ended the line.
    run.events.onCounted = nullptr;
    if (halves % 2 == 1) {
        AppendTo(list, "et\n");
        late += "late" + std::to_string(halves / 2 + 1) + "@bet\r\n";
    }
    run.Again();
    EXPECT_EQ(ReadFolder(run.Output()), (Files{{"bet.txt", late},
                                               {"x.txt", "a@x\r\nc@x\r\na@x\r\nc@x\r\n"},
                                               {"y.txt", "b@y\r\nb@y\r\n"}}));
}

// A list cut shorter while it is read: the job ends with the read error, the lines read
// before the cut written whole and the line that was cut not at all.
TEST_P(GrowingList, CutShorterWhileReadEndsTheJobWithAnError) {
    JobRun run;
    run.request.eWriter = GetParam().writer;
    run.request.codePage = CodePage(GetParam().codePage);
    const std::string list = run.dir / "list.txt";
    // The cut lies in bytes not read yet: past the reader's block and the few blocks a
    // plain list is read ahead (the first line is being handled when the cut comes).
    const std::string line = std::string(1000, 'u') + "@x\n";
    const int lines = 12000;
    const int whole = 8000; // the lines before the cut
    const off_t cut = static_cast<off_t>(whole * line.size() + 500);
    bool cutDone = false;
    run.events.onCounted = [&] {
        if (!cutDone) {
            EXPECT_EQ(::truncate(list.c_str(), cut), 0);
            cutDone = true;
        }
    };
    std::string input;
    for (int i = 0; i < lines; ++i)
        input += line;
    run.Run(input);
    EXPECT_TRUE(cutDone);
    EXPECT_EQ(run.result.nTotal, whole);
    std::string expected;
    for (int i = 0; i < whole; ++i)
        expected += line.substr(0, line.size() - 1) + "\r\n";
    EXPECT_EQ(ReadFile(run.Output() + "x.txt"), expected);
    ASSERT_EQ(run.result.arrFailures.size(), 1u);
    EXPECT_EQ(run.result.arrFailures[0].kind, SplitFailureKind::ListCutShorter);
    EXPECT_EQ(run.result.arrFailures[0].path, list);
    EXPECT_EQ(run.result.arrFailures[0].line, whole + 1);
}

} // namespace
