// The rejects file: every line read and not written, with its reason and line number, the
// same lines whichever writer runs, counted as the job's result counts them; and a file
// that must not be written (the list, a link, a file of the output folder) ends the job
// before the list is read.
#include "split/RejectsFile.h"
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"
#include "support/WriterParam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <memory>
#include <numeric>
#include <sstream>
#include <sys/resource.h>

using namespace tarnwick;
using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> SortedLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
}

std::int64_t Count(const SplitJobResult& result, RejectReason reason) {
    return result.arrRejected[static_cast<std::size_t>(reason)];
}

// Runs the job with no file allowed to grow past limit bytes (a write past it fails with
// EFBIG, as on a full disk, instead of raising SIGXFSZ).
SplitJobResult RunUnderFileSizeLimit(const SplitRequest& request, SplitEvents& events,
                                     rlim_t limit) {
    auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    small.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    SplitJobResult result = RunSplitJob(request, events);
    ::setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    return result;
}

class Rejects : public testing::TestWithParam<WriterKind> {
protected:
    Rejects() {
        fs::create_directory(Out());
        fs::create_directory(dir / "outside");
    }

    std::string Out() const { return dir / "out/"; }
    std::string RejectsPath() const { return dir / "rejects.tsv"; }

    SplitRequest Request(const std::string& list) {
        WriteFile(dir / "list.txt", list);
        SplitRequest request = ListRequest(dir / "list.txt", Out(), "drop", false);
        request.eLineEnd = LineEnd::Lf;
        request.strRejectsPath = CString(RejectsPath());
        if (GetParam() == WriterKind::DryRun)
            request.eWriter = WriterKind::DryRun;
        if (GetParam() == WriterKind::Gathering) {
            request.eWriter = WriterKind::Gathering;
            request.nGatherBytes = 8192;
        }
        return request;
    }

    TempDir dir;
    EventRecorder events;
};

TEST_P(Rejects, OneLinePerReasonAndTheCountsAgree) {
    fs::create_symlink("../outside/victim.txt", Out() + "link.example.txt");
    const std::string longName(300, 'n');
    const SplitRequest request = Request("\n"                  // 1: empty
                                         "no address\n"        // 2
                                         "x@\n"                // 3
                                         "a@good.example\r\n"  // 4: written
                                         "drop@good.example\n" // 5: filtered
                                         "s@a/b\n"             // 6
                                         "l@link.example\n"    // 7
                                         "n@" +
                                         longName +
                                         "\n"               // 8
                                         "b@good.example"); // 9: written
    const SplitJobResult result = RunSplitJob(request, events);
    ASSERT_FALSE(result.Failed());
    const std::string expected = "no-at\t1\t\n"
                                 "no-at\t2\tno address\n"
                                 "no-domain\t3\tx@\n"
                                 "filtered\t5\tdrop@good.example\n"
                                 "slash\t6\ts@a/b\n"
                                 "is-a-link\t7\tl@link.example\n"
                                 "name-too-long\t8\tn@" +
                                 longName + "\n";
    const std::string written = ReadFile(RejectsPath());
    // Lines lost when a gathered file is written out come when it is written.
    EXPECT_EQ(SortedLines(written), SortedLines(expected));
    if (GetParam() != WriterKind::Gathering) {
        EXPECT_EQ(written, expected);
    }
    for (const auto& [reason, count] :
         std::vector<std::pair<RejectReason, int>>{{RejectReason::NoAt, 2},
                                                   {RejectReason::NoDomain, 1},
                                                   {RejectReason::Filtered, 1},
                                                   {RejectReason::Slash, 1},
                                                   {RejectReason::IsLink, 1},
                                                   {RejectReason::NameTooLong, 1},
                                                   {RejectReason::InvalidDomain, 0},
                                                   {RejectReason::WriteFailed, 0}})
        EXPECT_EQ(Count(result, reason), count) << RejectWord(reason);
    EXPECT_FALSE(fs::exists(dir / "outside/victim.txt"));
    if (GetParam() != WriterKind::DryRun) {
        EXPECT_EQ(ReadFile(Out() + "good.example.txt"), "a@good.example\nb@good.example\n");
    }
}

// A domain the mapping of international names refuses, from the writer's name table.
TEST_P(Rejects, InvalidDomainUnderIdn) {
    SplitRequest request = Request("a@xn--zz.de\nb@good.example\nc@xn--zz.de\n");
    request.eIdn = IdnForm::Ace;
    const SplitJobResult result = RunSplitJob(request, events);
    EXPECT_EQ(Count(result, RejectReason::InvalidDomain), 2);
    EXPECT_EQ(ReadFile(RejectsPath()),
              "invalid-domain\t1\ta@xn--zz.de\ninvalid-domain\t3\tc@xn--zz.de\n");
}

// The counts are kept whether or not a rejects file is asked for.
TEST_P(Rejects, CountedWithoutARejectsFile) {
    SplitRequest request = Request("a@b\nnone\n\nc@\n");
    request.strRejectsPath = CString();
    const SplitJobResult result = RunSplitJob(request, events);
    EXPECT_EQ(Count(result, RejectReason::NoAt), 2);
    EXPECT_EQ(Count(result, RejectReason::NoDomain), 1);
    EXPECT_FALSE(fs::exists(RejectsPath()));
}

// Many records of one refused file, gathered over several write-outs: every one is told,
// with its own line number.
TEST_P(Rejects, EveryRecordOfARefusedFileIsTold) {
    fs::create_symlink("../outside/victim.txt", Out() + "link.example.txt");
    std::string list;
    std::string expected;
    for (int i = 1; i <= 3000; ++i) {
        const std::string line = (i % 3 == 0 ? "l" : "k") + std::to_string(i) +
                                 (i % 3 == 0 ? "@link.example" : "@keep.example");
        list += line + "\n";
        if (i % 3 == 0)
            expected += "is-a-link\t" + std::to_string(i) + "\t" + line + "\n";
    }
    const SplitJobResult result = RunSplitJob(Request(list), events);
    ASSERT_FALSE(result.Failed());
    EXPECT_EQ(Count(result, RejectReason::IsLink), 1000);
    EXPECT_EQ(SortedLines(ReadFile(RejectsPath())), SortedLines(expected));
}

// Records lost part-way through their file, at write-outs of a small buffer, after other
// write-outs came and went and with lines not written in between: each is told with its
// own line number (every line says its number), and the file and the counts agree.
TEST_P(Rejects, RecordsLostMidFileKeepTheirLineNumbers) {
    if (GetParam() == WriterKind::DryRun)
        GTEST_SKIP() << "a dry run writes nothing that could fail";
    std::string list;
    for (int i = 1; i <= 6000; ++i) {
        const std::string number = std::to_string(i);
        list += i % 11 == 0  ? "none " + number
                : i % 5 == 0 ? "k" + number + "@keep.example"
                             : "u" + number + "@full.example";
        list += "\n";
    }
    const SplitRequest request = Request(list);
    // The full file reaches the size limit; the rejects file stays below it.
    const SplitJobResult result = RunUnderFileSizeLimit(request, events, 50000);
    ASSERT_TRUE(result.Failed());
    EXPECT_EQ(result.arrFailures[0].kind, SplitFailureKind::WriteFailed);
    std::istringstream rejects(ReadFile(RejectsPath()));
    std::int64_t told = 0;
    std::int64_t failed = 0;
    for (std::string line; std::getline(rejects, line); ++told) {
        const std::size_t tab = line.find('\t');
        const std::size_t tab2 = line.find('\t', tab + 1);
        ASSERT_NE(tab2, std::string::npos) << line;
        const std::string reason = line.substr(0, tab);
        const std::string number = line.substr(tab + 1, tab2 - tab - 1);
        const std::string text = line.substr(tab2 + 1);
        const std::size_t digits = text.find_first_of("0123456789");
        EXPECT_EQ(text.substr(digits, text.find_first_not_of("0123456789", digits) - digits),
                  number)
            << line;
        if (reason == "write-failed") {
            ++failed;
            EXPECT_NE(text.find("@full.example"), std::string::npos) << line;
        }
    }
    if (GetParam() == WriterKind::Gathering) {
        EXPECT_GT(failed, 1); // records held for the file were lost, not only the one in hand
    }
    EXPECT_EQ(failed, Count(result, RejectReason::WriteFailed));
    EXPECT_EQ(told, std::accumulate(result.arrRejected.begin(), result.arrRejected.end(),
                                    std::int64_t{0}));
}

// In fast mode a file whose write-out failed part-way gets none of the records held for it
// afterwards: each of them is told with its own line number, the file keeps its records
// before the failure in the list's order, and the counts agree with the rejects file.
// CSV rows may hold line breaks inside quotes: a row held for a file that is then refused
// is told whole, by its first line's number, as one record at a time tells it.
TEST(RejectsRows, HeldRowsWithLineBreaksAreToldWhole) {
    const std::string list = "n,e\r\n\"a\nb\",x@y.example\r\n\"c\r\nd\",w@y.example\r\n"
                             "z,v@y.example\r\n";
    std::string told[2];
    for (const WriterKind writer : {WriterKind::PerRecord, WriterKind::Gathering}) {
        TempDir dir;
        const std::string out = dir / "out/";
        fs::create_directory(out);
        fs::create_symlink("/nonexistent", out + "y.example.txt");
        WriteFile(dir / "list.txt", list);
        SplitRequest request = ListRequest(dir / "list.txt", out);
        request.eWriter = writer;
        request.nGatherBytes = 8192;
        request.csv.bRows = true;
        request.csv.nColumn = 2;
        request.csv.bHeader = true;
        request.strRejectsPath = CString(dir / "rejects.tsv");
        EventRecorder events;
        RunSplitJob(request, events);
        told[writer == WriterKind::Gathering] = ReadFile(dir / "rejects.tsv");
    }
    EXPECT_EQ(told[0], "is-a-link\t2\t\"a\nb\",x@y.example\r\n"
                       "is-a-link\t4\t\"c\r\nd\",w@y.example\r\n"
                       "is-a-link\t6\tz,v@y.example\r\n");
    EXPECT_EQ(told[1], told[0]);
}

// A list that ends inside quotes: the row is told with every byte read, whether its last
// line had an end or not.
TEST(RejectsRows, ARowTheListEndsInsideQuotesIsToldWhole) {
    const struct {
        std::string list;
        std::string told;
    } cases[] = {
        {"x,\"a\nb", "x,\"a\nb"},
        {"\"ab", "\"ab"},
        {"a,\"x@y.com", "a,\"x@y.com"},
        {"x,\"a\r\nb\r\n", "x,\"a\r\nb"},
    };
    for (const auto& c : cases) {
        TempDir dir;
        WriteFile(dir / "list.txt", c.list);
        SplitRequest request = ListRequest(dir / "list.txt", dir / "out/");
        request.csv.bRows = true;
        request.csv.nColumn = 2;
        request.strRejectsPath = CString(dir / "rejects.tsv");
        EventRecorder events;
        RunSplitJob(request, events);
        EXPECT_EQ(ReadFile(dir / "rejects.tsv"), "unclosed-quote\t1\t" + c.told + "\r\n") << c.list;
    }
}

// A full disk that cuts a write-out right behind a line break inside a row's quotes: the
// file keeps whole rows only, as one row at a time leaves it.
TEST(RejectsRows, AWriteOutCutInsideARowKeepsWholeRowsOnly) {
    TempDir dir;
    const std::string out = dir / "out/";
    fs::create_directory(out);
    const std::string row = "\"a\nb\",x@y.example\r\n"; // 19 bytes, an LF 3 bytes in
    std::string list;
    for (int i = 0; i < 300; ++i)
        list += row;
    WriteFile(dir / "list.txt", list);
    SplitRequest request = ListRequest(dir / "list.txt", out);
    request.eWriter = WriterKind::Gathering;
    request.csv.bRows = true;
    request.csv.nColumn = 2;
    EventRecorder events;
    const SplitJobResult result = RunUnderFileSizeLimit(request, events, 100 * 19 + 5);
    ASSERT_TRUE(result.Failed());
    EXPECT_EQ(ReadFile(out + "y.example.txt"), list.substr(0, 100 * 19));
    EXPECT_EQ(result.nLost, 200);
}

TEST(RejectsFastMode, RecordsHeldForAFaultedFileAreToldWithTheirLines) {
    TempDir dir;
    const std::string out = dir / "out/";
    fs::create_directory(out);
    std::string list;
    std::string kept;
    for (int i = 1; i <= 6000; ++i) {
        const std::string local = "u" + std::to_string(10000 + i);
        // The record of line 1350 is too long for the file's limit: the write-out holding it
        // fails there, while the records of later lines are gathered for the file meanwhile.
        const std::string record = local + (i == 1350 ? std::string(1200, 'L') : "") + "@x.example";
        list += record + "\n";
        if (i < 1350)
            kept += record + "\n";
    }
    WriteFile(dir / "list.txt", list);
    SplitRequest request = ListRequest(dir / "list.txt", out);
    request.eLineEnd = LineEnd::Lf;
    request.eWriter = WriterKind::Gathering;
    request.nGatherBytes = 8192;
    request.strRejectsPath = CString(dir / "rejects.tsv");
    EventRecorder events;
    // Above the 1,349 short records (22,933 bytes) and the rejects file, below the long
    // record behind them.
    const SplitJobResult result = RunUnderFileSizeLimit(request, events, 24000);
    ASSERT_TRUE(result.Failed());
    EXPECT_EQ(ReadFile(out + "x.example.txt"), kept);
    std::istringstream rejects(ReadFile(dir / "rejects.tsv"));
    std::int64_t told = 0;
    std::int64_t expectedLine = 1350;
    for (std::string line; std::getline(rejects, line); ++told, ++expectedLine) {
        // Every record from the long one on, in the list's order, each with its line.
        const std::string local = "u" + std::to_string(10000 + expectedLine);
        ASSERT_EQ(line.substr(0, line.find(local)),
                  "write-failed\t" + std::to_string(expectedLine) + "\t")
            << line;
    }
    EXPECT_GT(told, 1); // records held after the failed write-out, not only the long one
    EXPECT_EQ(told, result.nLost);
    EXPECT_EQ(told, Count(result, RejectReason::WriteFailed));
    EXPECT_EQ(result.arrFiles.empty() ? 0 : result.arrFiles[0].records + result.nLost,
              result.nMatched);
}

// Another program takes the rejects file's lock once the job is reading, so the wait for it
// comes in a write behind the job: Stop still ends that wait, the job ends and says the
// rejects file was not written, and the file holds whole lines only.
TEST_P(Rejects, StopEndsAWaitForTheRejectsFilesLock) {
    class LockThenStop : public SplitEvents {
    public:
        explicit LockThenStop(std::string path) : m_path(std::move(path)) {}
        std::stop_source stop;
        std::string waitedFor;

        void Counted(std::int64_t, std::int64_t) override {
            if (!m_holder)
                m_holder = std::make_unique<LockHolder>(m_path);
        }
        void LockWaiting(const std::string& file) override {
            waitedFor = file; // the write-behind's thread, while the job's waits or reads
            stop.request_stop();
        }

    private:
        std::string m_path;
        std::unique_ptr<LockHolder> m_holder;
    };
    // More lines not written than one buffer of them holds.
    std::string list = "a@keep.example\n";
    for (int i = 0; i < 40000; ++i)
        list += "no address on this line, number " + std::to_string(i) + "\n";
    const SplitRequest request = Request(list);
    LockThenStop locker(RejectsPath());
    const SplitJobResult result = RunSplitJob(request, locker, locker.stop.get_token());
    EXPECT_EQ(locker.waitedFor, RejectsPath());
    ASSERT_TRUE(result.Failed());
    EXPECT_EQ(result.arrFailures.back().kind, SplitFailureKind::RejectsFailed);
    EXPECT_EQ(result.arrFailures.back().refusal, kStoppedWaiting);
    const std::string written = ReadFile(RejectsPath());
    EXPECT_TRUE(written.empty() || written.back() == '\n');
    if (GetParam() != WriterKind::DryRun) {
        EXPECT_EQ(ReadFile(Out() + "keep.example.txt"), "a@keep.example\n");
    }
}

// A rejects file that must not be written ends the job before the list is read: nothing
// is written anywhere.
TEST_P(Rejects, RefusedRejectsFiles) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string& dir, const std::string& out)> make;
        const char* refusal; // empty: a system error
    };
    const std::vector<Case> cases = {
        {"the list", [](const std::string& d, const std::string&) { return d + "/list.txt"; },
         kRefusedTheList},
        {"in the output folder",
         [](const std::string&, const std::string& out) { return out + "rejects.txt"; },
         RejectsFile::kInOutputFolder},
        {"a link",
         [](const std::string& d, const std::string&) {
             fs::create_symlink("outside/victim.txt", d + "/link.tsv");
             return d + "/link.tsv";
         },
         kRefusedLink},
        {"a folder", [](const std::string& d, const std::string&) { return d + "/outside"; }, ""},
        {"an output file under another name",
         [](const std::string& d, const std::string& out) {
             fs::create_directories(out);
             WriteFile(out + "held.example.txt", "old@held.example\r\n");
             fs::create_hard_link(out + "held.example.txt", d + "/hard.tsv");
             return d + "/hard.tsv";
         },
         RejectsFile::kInOutputFolder},
    };
    for (const Case& c : cases) {
        SplitRequest request = Request("a@b.example\n");
        request.strRejectsPath = CString(c.make(dir.Path().string(), Out()));
        const SplitJobResult result = RunSplitJob(request, events);
        ASSERT_TRUE(result.Failed()) << c.name;
        EXPECT_EQ(result.arrFailures[0].kind, SplitFailureKind::RejectsFailed) << c.name;
        EXPECT_EQ(result.arrFailures[0].refusal, c.refusal) << c.name;
        EXPECT_EQ(result.nTotal, 0) << c.name;
        EXPECT_FALSE(fs::exists(Out() + "b.example.txt")) << c.name;
        EXPECT_EQ(ReadFile(dir / "list.txt"), "a@b.example\n") << c.name;
        EXPECT_FALSE(fs::exists(dir / "outside/victim.txt")) << c.name;
    }
    EXPECT_EQ(ReadFile(Out() + "held.example.txt"), "old@held.example\r\n");
}

// A rejects file a killed run left without its last line end gets one before new lines;
// earlier lines stay.
TEST_P(Rejects, AppendsOnALineOfItsOwn) {
    WriteFile(RejectsPath(), "no-at\t1\tfrom before\nno-at\t2\ttor");
    RunSplitJob(Request("x\n"), events);
    EXPECT_EQ(ReadFile(RejectsPath()), "no-at\t1\tfrom before\nno-at\t2\ttor\nno-at\t1\tx\n");
}

INSTANTIATE_TEST_SUITE_P(Writers, Rejects,
                         testing::Values(WriterKind::PerRecord, WriterKind::Gathering,
                                         WriterKind::DryRun),
                         WriterName);

} // namespace

namespace {

// Lines of every length, in the order told, each whole: short ones by the ten thousand
// (several buffers' worth), longer ones, and one longer than a whole buffer.
TEST(RejectsFileLines, EveryLengthIsWrittenWholeInOrder) {
    TempDir dir;
    RejectsFile file;
    const LockWait wait;
    ASSERT_TRUE(file.Open(dir / "rejects.tsv", -1, FileIdentity(), "\n", &wait));
    std::string expected;
    std::int64_t line = 0;
    const auto tell = [&](RejectReason reason, const std::string& text) {
        file.Reject(reason, ++line, text);
        expected +=
            std::string(RejectWord(reason)) + "\t" + std::to_string(line) + "\t" + text + "\n";
    };
    for (int i = 0; i < 60000; ++i)
        tell(i % 7 == 0 ? RejectReason::NoAt : RejectReason::Filtered,
             "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x'));
    for (const std::size_t size : {4070, 4080, 4095, 4096, 4097, 9000, 100000})
        tell(RejectReason::Filtered, std::string(size, 'a' + static_cast<char>(size % 26)));
    tell(RejectReason::NoDomain, std::string(RejectsFile::kFlushBytes + 12345, 'L'));
    for (int i = 0; i < 3000; ++i)
        tell(RejectReason::Slash, "after " + std::to_string(i));
    ASSERT_TRUE(file.Flush());
    EXPECT_TRUE(ReadFile(dir / "rejects.tsv") == expected); // too long to print
}

} // namespace
