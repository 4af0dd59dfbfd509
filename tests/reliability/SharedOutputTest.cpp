// Several tarnwick-split processes writing into one output folder, and a run killed in the
// middle of a record: no record is ever mixed from two writers, torn, removed by another
// writer's cut-back, or glued to the next run's record. Races, so each case runs a few
// rounds; slow, so it is labelled so.
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/WholeRecords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_set>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

// Line number of a writer's list: "<tag><number>", padded with 'p' to size bytes, "@domain".
std::string Line(const std::string& tag, int number, std::size_t size, const std::string& domain) {
    std::string line = tag + std::to_string(number);
    line.append(size - line.size() - 1 - domain.size(), 'p');
    return line + "@" + domain;
}

std::string MakeList(const std::string& tag, int count, std::size_t size,
                     const std::string& domain) {
    std::string list;
    for (int i = 0; i < count; ++i)
        list += Line(tag, i, size, domain) + "\n";
    return list;
}

// How many records of each writer (the tag, the first letter of its lines) the output
// folder holds; any record that is not one of the lists' lines whole (mixed, torn, glued)
// fails the check.
std::map<char, int> CountRecords(const std::string& folder, const std::string& listA,
                                 const std::string& listB) {
    std::unordered_set<std::string> lines = LinesOf(listA);
    lines.merge(LinesOf(listB));
    std::map<char, int> counts;
    const WholeRecordCheck check = CheckWholeRecords(
        folder, lines, TornTail::Fault,
        [&](const std::string&, std::string_view record) { ++counts[record[0]]; });
    EXPECT_TRUE(check.Sound()) << check.fault;
    return counts;
}

// A writer that fails part-way (its file size limit) cuts its own bytes back, never the
// records another writer appended meanwhile.
TEST(SharedOutput, FailedWriteCutsBackOnlyItsOwnBytes) {
    constexpr int kRecords = 4000;
    constexpr std::size_t kSize = 5000;
    for (int round = 0; round < 30; ++round) {
        TempDir dir;
        const std::string listA = MakeList("A", kRecords, kSize, "rb");
        const std::string listB = MakeList("B", kRecords, kSize, "rb");
        WriteFile(dir / "A.txt", listA);
        WriteFile(dir / "B.txt", listB);
        ChildProcess a(kProgram, {"-q", "-o", dir / "out", dir / "A.txt"});
        a.SetFileSizeLimit(8192 * 512);
        ChildProcess b(kProgram, {"-q", "-o", dir / "out", dir / "B.txt"});
        a.Start();
        b.Start();
        const ProcessResult ra = a.Wait();
        const ProcessResult rb = b.Wait();
        ASSERT_EQ(rb.exitCode, 0) << rb.err;
        ASSERT_EQ(rb.out, "4000/4000 done\n");
        const auto counts = CountRecords(dir / "out", listA, listB);
        ASSERT_FALSE(HasFailure()) << "round " << round;
        ASSERT_EQ(counts.at('B'), kRecords) << "round " << round << ", A: " << ra.err;
    }
}

// Two runs into one file, fast mode (large flushes of many writes each, with the default
// buffer and with buffers small enough to write behind) against fast mode and against
// per-record mode: every record whole, all of them there.
TEST(SharedOutput, ConcurrentWritersNeverMixARecord) {
    struct Case {
        std::vector<std::string> first;
        std::vector<std::string> second;
        int records;
        std::size_t size;
    };
    const Case cases[] = {
        {{"--fast"}, {"--fast"}, 3000, 5 * 1024},
        {{"--fast"}, {"--fast"}, 200, 70 * 1024},
        {{"--fast"}, {}, 3000, 5 * 1024},
        // Small buffers: most records are written behind the gathering, on a second thread.
        {{"--fast", "--buffer", "256K"}, {"--fast", "--buffer", "256K"}, 3000, 5 * 1024},
        {{"--fast", "--buffer", "64K"}, {}, 3000, 5 * 1024},
    };
    for (const Case& c : cases) {
        for (int round = 0; round < 3; ++round) {
            TempDir dir;
            const std::string listA = MakeList("A", c.records, c.size, "mix");
            const std::string listB = MakeList("B", c.records, c.size, "mix");
            WriteFile(dir / "A.txt", listA);
            WriteFile(dir / "B.txt", listB);
            std::vector<std::string> argsA = c.first;
            argsA.insert(argsA.end(), {"-q", "-o", dir / "out", dir / "A.txt"});
            std::vector<std::string> argsB = c.second;
            argsB.insert(argsB.end(), {"-q", "-o", dir / "out", dir / "B.txt"});
            ChildProcess a(kProgram, argsA);
            ChildProcess b(kProgram, argsB);
            a.Start();
            b.Start();
            const ProcessResult ra = a.Wait();
            const ProcessResult rb = b.Wait();
            ASSERT_EQ(ra.exitCode, 0) << ra.err;
            ASSERT_EQ(rb.exitCode, 0) << rb.err;
            const auto counts = CountRecords(dir / "out", listA, listB);
            ASSERT_FALSE(HasFailure()) << c.size << " bytes, round " << round;
            ASSERT_EQ(counts.at('A'), c.records);
            ASSERT_EQ(counts.at('B'), c.records);
        }
    }
}

// Two runs with records per file limited, into the same files at once: each counts what
// a file holds when it first needs it, so a part may end up holding more or fewer than
// the limit, but every record is whole and there, in its domain's files.
TEST(SharedOutput, ConcurrentRunsWithPartsLoseNothing) {
    const std::vector<std::string> modes[] = {{"--fast", "--buffer", "64K"}, {}};
    for (const auto& first : modes) {
        for (const auto& second : modes) {
            TempDir dir;
            const std::string listA = MakeList("A", 3000, 300, "mix");
            const std::string listB = MakeList("B", 3000, 300, "mix");
            WriteFile(dir / "A.txt", listA);
            WriteFile(dir / "B.txt", listB);
            std::vector<std::string> argsA = first;
            argsA.insert(argsA.end(),
                         {"-q", "--max-records", "250", "-o", dir / "out", dir / "A.txt"});
            std::vector<std::string> argsB = second;
            argsB.insert(argsB.end(),
                         {"-q", "--max-records", "250", "-o", dir / "out", dir / "B.txt"});
            ChildProcess a(kProgram, argsA);
            ChildProcess b(kProgram, argsB);
            a.Start();
            b.Start();
            const ProcessResult ra = a.Wait();
            const ProcessResult rb = b.Wait();
            ASSERT_EQ(ra.exitCode, 0) << ra.err;
            ASSERT_EQ(rb.exitCode, 0) << rb.err;
            const auto counts = CountRecords(dir / "out", listA, listB);
            ASSERT_FALSE(HasFailure());
            ASSERT_EQ(counts.at('A'), 3000);
            ASSERT_EQ(counts.at('B'), 3000);
            EXPECT_GE(ListFolder(dir / "out").size(), 12U);
        }
    }
}

// kill -9 while a large record is being written may leave part of it; the next run's
// first record starts on a line of its own all the same.
TEST(SharedOutput, RecordAfterAKilledRunStartsOnItsOwnLine) {
    const std::string big = std::string(16 << 20, 'A') + "@d2.example\n";
    for (int round = 0; round < 5; ++round) {
        TempDir dir;
        WriteFile(dir / "big.txt", big + big);
        const std::string path = dir / "out/d2.example.txt";
        ChildProcess killed(kProgram, {"-q", "-o", dir / "out", dir / "big.txt"});
        killed.Start();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(path) && fs::file_size(path) > 0; }));
        killed.Signal(SIGKILL);
        EXPECT_EQ(killed.Wait().signal, SIGKILL);

        ChildProcess next(kProgram, {"-q", "-o", dir / "out", "-"});
        next.UseInputPipe();
        next.Start();
        next.WriteInput("zzz@d2.example\n");
        next.CloseInput();
        EXPECT_EQ(next.Wait().exitCode, 0);
        const std::string bytes = ReadFile(path);
        ASSERT_TRUE(bytes.ends_with("\nzzz@d2.example\r\n")) << "round " << round;
    }
}

// A run killed in the middle of a large record while another run is writing the same
// file: the other run's next record starts on a line of its own (it looks at the file's
// end again whenever the file is no longer where its own last write left it), and every
// one of its records is there whole. A round whose kill came after the whole record was
// written proves nothing more and passes.
TEST(SharedOutput, RunGoesOnWholeAfterAnotherRunIsKilledMidRecord) {
    const std::string big = std::string(64 << 20, 'a') + "@d.example\n";
    const auto linesOfB = [](int from, int to) {
        std::string lines;
        for (int i = from; i < to; ++i)
            lines += "B" + std::to_string(100000 + i) + "@d.example\n";
        return lines;
    };
    const std::vector<std::vector<std::string>> modes = {{}, {"--fast", "--buffer", "4K"}};
    for (const auto& mode : modes) {
        for (int round = 0; round < 4; ++round) {
            TempDir dir;
            WriteFile(dir / "big.txt", big);
            const std::string path = dir / "out/d.example.txt";
            std::vector<std::string> args = mode;
            args.insert(args.end(), {"-q", "-o", dir / "out", "-"});
            ChildProcess b(kProgram, args);
            b.UseInputPipe();
            b.Start();
            b.WriteInput(linesOfB(0, 2000));
            // Most of them written (fast mode holds back what fills less than its buffer).
            ASSERT_TRUE(WaitFor([&] { return fs::exists(path) && fs::file_size(path) > 30000; }));
            const auto before = fs::file_size(path);
            ChildProcess a(kProgram, {"-q", "-o", dir / "out", dir / "big.txt"});
            a.Start();
            ASSERT_TRUE(WaitFor([&] { return fs::file_size(path) > before; }));
            a.Signal(SIGKILL);
            EXPECT_EQ(a.Wait().signal, SIGKILL);
            b.WriteInput(linesOfB(2000, 4000));
            b.CloseInput();
            const ProcessResult rb = b.Wait();
            ASSERT_EQ(rb.exitCode, 0) << rb.err;
            ASSERT_EQ(rb.out, "4000/4000 done\n");
            // Every line is one of B's records whole, or all or part of A's one record.
            const std::string bytes = ReadFile(path);
            int records = 0;
            std::size_t start = 0;
            while (start < bytes.size()) {
                std::size_t end = bytes.find('\n', start);
                if (end == std::string::npos)
                    end = bytes.size();
                std::string line = bytes.substr(start, end - start);
                if (line.ends_with('\r'))
                    line.pop_back();
                if (line.starts_with('B')) {
                    ASSERT_EQ(line.size(), std::string("B100000@d.example").size())
                        << "round " << round << ": " << line.substr(0, 40);
                    ++records;
                } else {
                    ASSERT_EQ(line.find('B'), std::string::npos)
                        << "round " << round << ": a record glued to A's fragment";
                }
                start = end + 1;
            }
            ASSERT_EQ(records, 4000) << "round " << round;
        }
    }
}

} // namespace
