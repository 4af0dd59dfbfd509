// The gathering writer of fast mode against the per-record writer: the same input must
// leave byte-identical folders and the same counts, whatever the buffer's size; files
// stay few while open; a failed flush leaves whole records and ends the job loudly.
#include "split/GatheringRecordWriter.h"
#include "split/SplitJob.h"
#include "support/EventRecorder.h"
#include "support/ListRequest.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <random>
#include <sys/resource.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

constexpr std::size_t kPerRecord = 0; // stands for the per-record writer below

struct Outcome {
    SplitJobResult result;
    Files files;
    std::vector<std::string> events;
};

class ScopedLimit {
public:
    ScopedLimit(int resource, rlim_t value) : m_resource(resource) {
        EXPECT_EQ(::getrlimit(resource, &m_previous), 0);
        rlimit limit = m_previous;
        limit.rlim_cur = value;
        EXPECT_EQ(::setrlimit(resource, &limit), 0);
    }
    ~ScopedLimit() { ::setrlimit(m_resource, &m_previous); }

private:
    int m_resource;
    rlimit m_previous{};
};

// Runs the job in a setting of its own (a resource limit), given as a wrapper.
using Around = std::function<SplitJobResult(const std::function<SplitJobResult()>&)>;

// Runs one job over input into a fresh folder (seeded with the files of before), with the
// per-record writer or a gathering writer of the given buffer size. With stopAfter, a stop is
// requested once that many lines have been counted.
Outcome Split(const std::string& input, std::size_t buffer, const Files& before = {},
              const std::string& filter = "", bool include = true, bool single = false,
              std::int64_t stopAfter = -1, const Around& around = {},
              LineEnd lineEnd = LineEnd::CrLf, CodePage codePage = CodePage()) {
    TempDir dir;
    const std::string out = dir / "Result/";
    std::filesystem::create_directory(out);
    WriteFile(dir / "list.txt", input);
    for (const auto& [name, bytes] : before) {
        if (name.ends_with("/"))
            std::filesystem::create_directory(out + name);
        else if (bytes.starts_with("->")) // a symbolic link to the rest
            std::filesystem::create_symlink(bytes.substr(2), out + name);
        else if (bytes == "=list") // the list itself, by a second name
            std::filesystem::create_hard_link(dir / "list.txt", out + name);
        else
            WriteFile(out + name, bytes);
    }
    SplitRequest request = ListRequest(dir / "list.txt", out);
    request.codePage = codePage;
    SetFilter(request, filter, include);
    request.bSingleFile = single;
    request.eLineEnd = lineEnd;
    if (buffer != kPerRecord) {
        request.eWriter = WriterKind::Gathering;
        request.nGatherBytes = buffer;
    }
    EventRecorder events;
    std::stop_source stop;
    std::int64_t counted = 0;
    events.onCounted = [&] {
        if (++counted == stopAfter)
            stop.request_stop();
    };
    Outcome outcome;
    const auto run = [&] { return RunSplitJob(request, events, stop.get_token()); };
    outcome.result = around ? around(run) : run();
    outcome.files = ReadFolder(out);
    outcome.events = events.Log();
    return outcome;
}

std::map<std::string, std::int64_t> Tally(const std::vector<WrittenFile>& files) {
    std::map<std::string, std::int64_t> tally;
    for (const WrittenFile& file : files)
        tally[file.name] = file.records;
    return tally;
}

void ExpectSame(const Outcome& fast, const Outcome& slow, const std::string& what) {
    EXPECT_EQ(fast.files, slow.files) << what;
    EXPECT_EQ(fast.result.nTotal, slow.result.nTotal) << what;
    EXPECT_EQ(fast.result.nMatched, slow.result.nMatched) << what;
    EXPECT_EQ(fast.result.nLost, slow.result.nLost) << what;
    EXPECT_EQ(fast.result.Failed(), slow.result.Failed()) << what;
    EXPECT_EQ(Tally(fast.result.arrFiles), Tally(slow.result.arrFiles)) << what;
    EXPECT_EQ(fast.events, slow.events) << what; // the front end sees the same job
}

const std::size_t kBuffers[] = {GatheringRecordWriter::kBlockSize, 3 * 4096 + 100, 64 << 10,
                                GatheringRecordWriter::kDefaultBuffer};

TEST(FastMode, SameFilesAsPerRecordOnEdgeCases) {
    std::string input = "\r\nalpha\r\nalpha@\r\n@alpha\r\n"
                        "ann@beta@gamma\n ann@beta \nann@Beta\nbob@beta\ncid@BETA\n"
                        "ann@beta\r\r\nb@y/z\nc@w\\v\nlong@" +
                        std::string(300, 'n') + "\n" + std::string(9000, 'w') + "@big\n" +
                        "test@alpha\nann@contest\nann@Alpha\n";
    input.append("f@x\0/../nul\n", 12);
    input += "last@beta"; // no line end
    // An existing file whose letter case wins, and one that is not ours.
    const Files before = {{"ALPHA.txt", "old\r\n"}, {"notes.md", "keep"}};
    struct Mode {
        const char* name;
        std::string filter;
        bool include;
        bool single;
    } modes[] = {{"all", "", true, false},
                 {"include", "beta\r\nn@", true, false},
                 {"exclude", "test\r\nBeta", false, false},
                 {"single", "a", true, true}};
    for (const Mode& mode : modes) {
        const Outcome slow =
            Split(input, kPerRecord, before, mode.filter, mode.include, mode.single);
        ASSERT_FALSE(slow.files.empty());
        for (const std::size_t buffer : kBuffers) {
            ExpectSame(Split(input, buffer, before, mode.filter, mode.include, mode.single), slow,
                       std::string(mode.name) + " buffer " + std::to_string(buffer));
        }
    }
}

// Zipf-like domains in mixed letter case, lines without a domain, lines longer than a
// block: the buffer fills and empties many times over.
TEST(FastMode, SameFilesAsPerRecordOnAGeneratedList) {
    std::mt19937 random(99);
    std::string input;
    for (int i = 0; i < 20000; ++i) {
        std::string local = "user" + std::to_string(random() % 100000);
        if (i % 997 == 0)
            local += std::string(5000 + random() % 4000, 'L');
        if (i % 31 == 0) {
            input += local + "\r\n"; // no domain
            continue;
        }
        const auto rank = static_cast<int>(1.0 / (1e-3 + (random() % 1000) / 1000.0));
        std::string domain = "d" + std::to_string(rank) + ".Example";
        if (random() % 4 == 0)
            domain = "D" + domain.substr(1);
        input += local + "@" + domain + (i % 2 ? "\n" : "\r\n");
    }
    const Outcome slow = Split(input, kPerRecord);
    ASSERT_GT(slow.files.size(), 40u);
    for (const std::size_t buffer : kBuffers)
        ExpectSame(Split(input, buffer), slow, "buffer " + std::to_string(buffer));
}

// A list of several MiB: the writer's memory comes in many pieces, the next one made ahead
// on another thread; with a budget of one piece and a few blocks, the last piece is a
// small one and the buffer fills and empties several times.
TEST(FastMode, SameFilesAsPerRecordWhenTheMemoryComesInManyPieces) {
    std::mt19937 random(7);
    std::string input;
    while (input.size() < (std::size_t{5} << 20)) {
        input += "someone." + std::to_string(random() % 1000000) + "@domain" +
                 std::to_string(random() % 300) + ".example\r\n";
    }
    const Outcome slow = Split(input, kPerRecord);
    ASSERT_EQ(slow.files.size(), 300u);
    for (const std::size_t buffer : {(std::size_t{2} << 20) + 3 * GatheringRecordWriter::kBlockSize,
                                     GatheringRecordWriter::kDefaultBuffer})
        ExpectSame(Split(input, buffer), slow, "buffer " + std::to_string(buffer));
}

// Domains of every length from 1 to 40 bytes in mixed letter case, some differing only in
// their last byte, at every offset into the scanner's 64-byte chunks.
TEST(FastMode, SameFilesAsPerRecordForDomainsOfEveryLength) {
    std::mt19937 random(140);
    std::string input;
    for (int i = 0; i < 6000; ++i) {
        std::string domain(1 + random() % 40, 'q');
        for (std::size_t at = 0; at < domain.size(); ++at)
            domain[at] = "mXaIl."[(at * 7) % 6];
        domain.back() = "aBc"[random() % 3];
        for (char& c : domain) {
            if (random() % 5 == 0 && c != '.')
                c = static_cast<char>(c ^ 0x20);
        }
        input += std::string(random() % 64, 'u') + "@" + domain + (i % 3 ? "\n" : "\r\n");
    }
    const Outcome slow = Split(input, kPerRecord);
    ASSERT_EQ(slow.files.size(), 40u * 3u);
    for (const std::size_t buffer : kBuffers)
        ExpectSame(Split(input, buffer), slow, "buffer " + std::to_string(buffer));
}

// LF line ends: the same bytes from both writers, and every record ends with LF alone.
TEST(FastMode, SameFilesAsPerRecordWithLfLineEnds) {
    std::string input;
    for (int i = 0; i < 3000; ++i) {
        input += "user" + std::to_string(i) + "@d" + std::to_string(i % 17) + ".example" +
                 (i % 3 ? "\n" : "\r\n");
        if (i % 500 == 0)
            input += std::string(6000, 'L') + "@long.example\r\r\n"; // keeps one CR
    }
    const Outcome slow = Split(input, kPerRecord, {}, "", true, false, -1, {}, LineEnd::Lf);
    EXPECT_TRUE(slow.files.at("d1.example.txt").starts_with("user1@d1.example\nuser18@d1"));
    std::string longRecords;
    for (int i = 0; i < 6; ++i)
        longRecords += std::string(6000, 'L') + "@long.example\r\n";
    EXPECT_EQ(slow.files.at("long.example\r.txt"), longRecords); // the CR is the domain's
    for (const std::size_t buffer : kBuffers)
        ExpectSame(Split(input, buffer, {}, "", true, false, -1, {}, LineEnd::Lf), slow,
                   "LF, buffer " + std::to_string(buffer));
}

TEST(FastMode, StopWritesEverythingReadSoFar) {
    const std::string input = "a@x\nb@y\nc@x\nd@y\ne@x\n";
    const std::int64_t stopAfter = 3;
    const Outcome slow = Split(input, kPerRecord, {}, "", true, false, stopAfter);
    EXPECT_EQ(slow.files, (Files{{"x.txt", "a@x\r\nc@x\r\n"}, {"y.txt", "b@y\r\n"}}));
    ExpectSame(Split(input, GatheringRecordWriter::kDefaultBuffer, {}, "", true, false, stopAfter),
               slow, "stop");
}

// A Stop while earlier records are being written behind the gathering: those and the ones
// gathered since still reach their files, and nothing read after the Stop does.
TEST(FastMode, StopDuringWriteBehindWritesEverythingReadSoFar) {
    std::string input;
    for (int i = 0; i < 6000; ++i)
        input += "someone" + std::to_string(i) + "@d" + std::to_string(i % 7) + ".example\n";
    const std::int64_t stopAfter = 4321;
    const Outcome slow = Split(input, kPerRecord, {}, "", true, false, stopAfter);
    ASSERT_EQ(slow.result.nTotal, 4321);
    for (const std::size_t buffer : kBuffers)
        ExpectSame(Split(input, buffer, {}, "", true, false, stopAfter), slow,
                   "stop, buffer " + std::to_string(buffer));
}

// A folder in the way of one file: its records are lost quietly, the others written.
TEST(FastMode, FileThatCannotBeOpenedLosesOnlyItsRecords) {
    const std::string input = "a@x\nb@y\nc@x\nd@y\n";
    const Files before = {{"x.txt/", ""}};
    const Outcome slow = Split(input, kPerRecord, before);
    EXPECT_EQ(slow.result.nLost, 2);
    EXPECT_EQ(slow.files.at("y.txt"), "b@y\r\nd@y\r\n");
    for (const std::size_t buffer : kBuffers)
        ExpectSame(Split(input, buffer, before), slow, "buffer " + std::to_string(buffer));
}

// In a double-byte code page a trail byte in 'A'..'Z' is no letter: the characters 0x81 'A'
// and 0x81 'a' name two files (an existing file of the one is no file of the other), while
// letters that are characters of their own still fold. The same in both modes.
struct DoubleByteCase {
    int codePage;
    const char* lead;
};

class DoubleByteNames : public testing::TestWithParam<DoubleByteCase> {};

INSTANTIATE_TEST_SUITE_P(CodePages, DoubleByteNames,
                         testing::Values(DoubleByteCase{936, "\x81"}, DoubleByteCase{932, "\x83"}));

TEST_P(DoubleByteNames, TrailBytesDoNotFold) {
    const CodePage codePage(GetParam().codePage);
    const std::string upper = std::string(GetParam().lead) + "A.example";
    const std::string lower = std::string(GetParam().lead) + "a.example";
    const std::string input =
        "ann@" + lower + "\nbob@" + upper + "\ncid@" + lower + "\r\ndan@A.example\neve@a.EXAMPLE\n";
    const Files before = {{upper + ".txt", "old\r\n"}};
    const Files expected = {
        {upper + ".txt", "old\r\nbob@" + upper + "\r\n"},
        {lower + ".txt", "ann@" + lower + "\r\ncid@" + lower + "\r\n"},
        {"A.example.txt", "dan@A.example\r\neve@a.EXAMPLE\r\n"},
    };
    for (const std::size_t buffer : {kPerRecord, GatheringRecordWriter::kDefaultBuffer}) {
        const Outcome outcome =
            Split(input, buffer, before, "", true, false, -1, {}, LineEnd::CrLf, codePage);
        EXPECT_EQ(outcome.files, expected) << "buffer " << buffer;
        EXPECT_EQ(outcome.result.nMatched, 5) << "buffer " << buffer;
    }
}

// However many domains, one output file is open at a time: with room for only a few
// descriptors the job still writes every one of 100,000 domains.
TEST(FastMode, HundredThousandDomainsWithAHandfulOfDescriptors) {
    std::string input;
    for (int i = 0; i < 100000; ++i)
        input += "u@domain" + std::to_string(i) + ".example\n";
    input += "v@domain7.example\n";
    const Outcome fast = Split(input, 256 << 10, {}, "", true, false, -1, [](const auto& run) {
        ScopedLimit files(RLIMIT_NOFILE, 24);
        return run();
    });
    EXPECT_FALSE(fast.result.Failed());
    EXPECT_EQ(fast.result.nLost, 0);
    EXPECT_EQ(fast.result.arrFiles.size(), 100000u);
    ASSERT_EQ(fast.files.size(), 100000u);
    EXPECT_EQ(fast.files.at("domain99999.example.txt"), "u@domain99999.example\r\n");
    EXPECT_EQ(fast.files.at("domain7.example.txt"), "u@domain7.example\r\nv@domain7.example\r\n");
}

// A file that hits the size limit mid-flush: nothing torn stays behind, the job says
// which file and why and ends as every job ends, and the other files get their records.
// With one block the failing flush is the job's own; with 64 KiB it is one written behind
// the gathering, on the writing thread, and the job hears of it records later.
class FailedFlush : public testing::TestWithParam<std::size_t> {};

INSTANTIATE_TEST_SUITE_P(Buffers, FailedFlush, testing::Values(4096, 16 << 10, 64 << 10));

TEST_P(FailedFlush, LeavesWholeRecordsAndIsReported) {
    std::string input;
    for (int i = 0; i < 3000; ++i) {
        input += "user" + std::to_string(i) + "@full.example\n";
        if (i % 50 == 0)
            input += "other" + std::to_string(i) + "@small.example\n";
    }
    Outcome fast = Split(input, GetParam(), {}, "", true, false, -1, [](const auto& run) {
        auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        SplitJobResult result;
        {
            ScopedLimit size(RLIMIT_FSIZE, 2000);
            result = run();
        }
        std::signal(SIGXFSZ, previousHandler);
        return result;
    });
    EXPECT_TRUE(fast.result.Failed());
    const std::string written = fast.files["full.example.txt"];
    // Cut back to the last whole record, as close to the limit as one-by-one appends get.
    ASSERT_LE(written.size(), 2000u);
    EXPECT_GT(written.size(), 2000u - 25);
    std::string expected;
    for (int i = 0; expected.size() < written.size(); ++i)
        expected += "user" + std::to_string(i) + "@full.example\r\n";
    EXPECT_EQ(written, expected); // whole records, in input order
    EXPECT_NE(fast.files["small.example.txt"].find("other0@small.example\r\n"), std::string::npos);
    // The other file holds its records in list order, up to where the job stopped.
    const std::string small = fast.files["small.example.txt"];
    std::string smallExpected;
    for (int i = 0; smallExpected.size() < small.size(); i += 50)
        smallExpected += "other" + std::to_string(i) + "@small.example\r\n";
    EXPECT_EQ(small, smallExpected);
    // Every record counted as written is in its file, and none is counted twice.
    std::int64_t recordsWritten = 0;
    for (const WrittenFile& file : fast.result.arrFiles) {
        EXPECT_EQ(file.records,
                  std::count(fast.files[file.name].begin(), fast.files[file.name].end(), '\n'))
            << file.name;
        recordsWritten += file.records;
    }
    // Counts add up: what was not written is counted by reason, also the records held for
    // the failed file and the one in hand when the fault ended the writing.
    EXPECT_EQ(recordsWritten + fast.result.nLost, fast.result.nMatched);
    std::int64_t byReason = 0;
    for (const SplitLoss& loss : fast.result.arrLosses)
        byReason += loss.nRecords;
    EXPECT_EQ(byReason, fast.result.nLost);
    ASSERT_FALSE(fast.result.arrLosses.empty());
    EXPECT_EQ(fast.result.arrLosses[0].strReason, std::strerror(EFBIG));
    ASSERT_EQ(fast.result.arrFailures.size(), 1u);
    const SplitFailure& failure = fast.result.arrFailures[0];
    EXPECT_EQ(failure.kind, SplitFailureKind::WriteFailed);
    EXPECT_TRUE(failure.path.ends_with("/Result/full.example.txt")) << failure.path;
    EXPECT_EQ(failure.error, EFBIG);
}

// A write-out cut back to its last whole record by a fault, on the writing thread, while
// later records of the same file are gathered: those are not tried afterwards. A long
// record hits the size limit and leaves room that later short ones would fit, so trying
// them would leave a gap in the file (records 0 to 99, then some from thousands later), and
// a resumed run would write them twice. The file ends as one-by-one appends leave it.
TEST(FastMode, AFileWhoseWriteOutFailedGetsNoLaterRecords) {
    std::string input;
    for (int i = 0; i < 8000; ++i) {
        char local[8];
        std::snprintf(local, sizeof local, "u%04d", i);
        input += std::string(local) + (i == 100 ? std::string(480, 'L') : "") + "@x.example\n";
        if (i % 300 == 0)
            input += std::string(local) + "@other.example\n";
    }
    const auto limited = [](const auto& run) {
        auto* previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        SplitJobResult result;
        {
            ScopedLimit size(RLIMIT_FSIZE, 2000);
            result = run();
        }
        std::signal(SIGXFSZ, previousHandler);
        return result;
    };
    const Outcome slow = Split(input, kPerRecord, {}, "", true, false, -1, limited);
    std::string first100;
    for (int i = 0; i < 100; ++i) {
        char record[24];
        std::snprintf(record, sizeof record, "u%04d@x.example\r\n", i);
        first100 += record;
    }
    ASSERT_EQ(slow.files.at("x.example.txt"), first100);
    for (const std::size_t buffer : {std::size_t{64} << 10, std::size_t{100} << 10}) {
        const Outcome fast = Split(input, buffer, {}, "", true, false, -1, limited);
        EXPECT_TRUE(fast.result.Failed());
        EXPECT_EQ(fast.files.at("x.example.txt"), first100) << buffer;
        // The counts add up, the records held for the file counted with its fault.
        std::int64_t recordsWritten = 0;
        for (const WrittenFile& file : fast.result.arrFiles)
            recordsWritten += file.records;
        EXPECT_EQ(recordsWritten + fast.result.nLost, fast.result.nMatched);
        std::int64_t tooLarge = 0;
        for (const SplitLoss& loss : fast.result.arrLosses) {
            if (loss.strReason == std::strerror(EFBIG))
                tooLarge += loss.nRecords;
        }
        EXPECT_EQ(tooLarge, fast.result.nLost) << buffer;
    }
}

constexpr std::size_t kBlock = GatheringRecordWriter::kBlockSize;

// Write-behind hands the records held over once they fill a quarter of the buffer and
// gathers the next ones into other blocks meanwhile. Whatever the number of domains, the
// line ends, a line longer than a block or than the whole buffer, one file or a filter,
// every file gets the per-record writer's bytes in list order. The buffers are the
// smallest that write behind (four blocks: a batch of one block) and a few just above.
TEST(FastMode, WriteBehindKeepsEveryFileInListOrder) {
    const int domainCounts[] = {1, 7, 3000};
    const std::size_t buffers[] = {4 * kBlock, 4 * kBlock + 1, 5 * kBlock + 100, 9 * kBlock - 1};
    struct Mode {
        const char* name;
        std::string filter;
        bool include;
        bool single;
        LineEnd lineEnd;
    } modes[] = {{"all", "", true, false, LineEnd::CrLf},
                 {"lf", "", true, false, LineEnd::Lf},
                 {"single", "", true, true, LineEnd::CrLf},
                 {"exclude", "d1.\r\nLLLL", false, false, LineEnd::CrLf}};
    for (const int domains : domainCounts) {
        std::mt19937 random(static_cast<unsigned>(domains));
        std::string input;
        for (int i = 0; i < 8000; ++i) {
            std::string local = "u" + std::to_string(i);
            if (i % 613 == 0)
                local += std::string(5000, 'L'); // more than a block
            if (i % 1499 == 0)
                local += std::string(15000, 'M'); // nearly all of the smallest buffer
            if (i % 2999 == 0)
                local += std::string(40000, 'H'); // more than any of the buffers
            input += local + "@d" + std::to_string(random() % domains) + ".example" +
                     (i % 3 ? "\n" : "\r\n");
        }
        for (const Mode& mode : modes) {
            const Outcome slow = Split(input, kPerRecord, {}, mode.filter, mode.include,
                                       mode.single, -1, {}, mode.lineEnd);
            ASSERT_FALSE(slow.files.empty());
            for (const std::size_t buffer : buffers)
                ExpectSame(Split(input, buffer, {}, mode.filter, mode.include, mode.single, -1, {},
                                 mode.lineEnd),
                           slow,
                           std::to_string(domains) + " domains, " + mode.name + ", buffer " +
                               std::to_string(buffer));
        }
    }
}

// A thousand domains and a buffer with a block for each of them twice over: a batch holds
// a thousand files, and while it is written the gathering runs out of blocks and waits.
TEST(FastMode, WriteBehindOfAThousandFilesAtOnce) {
    std::mt19937 random(1000);
    std::string input;
    while (input.size() < (std::size_t{4} << 20))
        input += "member" + std::to_string(random() % 100000) + "@host" +
                 std::to_string(random() % 1000) + ".example\n";
    const Outcome slow = Split(input, kPerRecord);
    ASSERT_EQ(slow.files.size(), 1000u);
    for (const std::size_t buffer : {2048 * kBlock, 2100 * kBlock})
        ExpectSame(Split(input, buffer), slow, "buffer " + std::to_string(buffer));
}

// Files that must not be written, met while a batch is written behind: a folder, a
// symbolic link (to another output file) and the list itself (a second name of it) in the
// way. Their records are lost as in per-record mode, every other file is whole, and
// neither the link's target nor the list gets anything of theirs.
TEST(FastMode, FilesInTheWayDuringWriteBehindLoseOnlyTheirRecords) {
    std::string input;
    for (int i = 0; i < 6000; ++i)
        input += "someone" + std::to_string(i) + "@d" + std::to_string(i % 7) + ".example\n";
    const Files before = {{"d1.example.txt/", ""},
                          {"d2.example.txt", "->d3.example.txt"},
                          {"d4.example.txt", "=list"}};
    const Outcome slow = Split(input, kPerRecord, before);
    ASSERT_EQ(slow.result.nLost, 3 * 6000 / 7);
    ASSERT_EQ(slow.files.at("d4.example.txt"), input);
    for (const std::size_t buffer : {4 * kBlock, 64 * kBlock, std::size_t{64} << 10})
        ExpectSame(Split(input, buffer, before), slow, "buffer " + std::to_string(buffer));
}

// A writer used again after Finish writes behind as before: its writing thread is started
// anew, not waited for in vain. Run on a thread of its own, so a hang fails the test.
TEST(FastMode, WriterUsedAgainAfterFinishWritesBehindAgain) {
    TempDir dir;
    const std::string out = dir / "out/";
    std::filesystem::create_directory(out);
    std::string expected;
    auto rounds = std::async(std::launch::async, [&] {
        const OutputFolder folder(out);
        GatheringRecordWriter writer(folder, "\n", CodePage(), 16 * kBlock);
        for (int round = 0; round < 3; ++round) {
            for (int i = 0; i < 10000; ++i) { // several batches a round
                const std::string line = "r" + std::to_string(round) + "u" + std::to_string(i);
                if (!writer.Write("d.example", line + "@d.example"))
                    return false;
                expected += line + "@d.example\n";
            }
            if (!writer.Finish())
                return false;
        }
        return true;
    });
    if (rounds.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "the writer hangs after Finish";
        std::_Exit(1); // the hung thread cannot be joined
    }
    ASSERT_TRUE(rounds.get());
    EXPECT_EQ(ReadFile(out + "d.example.txt"), expected);
}

} // namespace
