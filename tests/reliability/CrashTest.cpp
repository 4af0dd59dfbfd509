// tarnwick-split killed (SIGKILL) at random moments of per-record splits, and stopped
// (SIGTERM) at random moments of fast splits: the output files always hold whole records,
// each in its domain's file (after a kill, but the one being written may be cut short),
// and a stopped fast split wrote every record it counted.
#include "support/ChildProcess.h"
#include "support/TempDir.h"
#include "support/WholeRecords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <thread>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

// 400,000 lines over 302 domains, two of which differ only in letter case.
std::string MakeList() {
    std::mt19937 random(5);
    std::vector<std::string> domains;
    for (int i = 0; i < 300; ++i)
        domains.push_back("d" + std::to_string(i) + ".example");
    domains.push_back("Mixed.Case");
    domains.push_back("mixed.case");
    std::string list;
    for (int i = 0; i < 400000; ++i)
        list += "user" + std::to_string(i) + "@" + domains[random() % domains.size()] + "\r\n";
    return list;
}

struct CrashTest : ::testing::Test {
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        s_list = new std::string(MakeList());
        WriteFile(*s_dir / "list.txt", *s_list);
    }
    static void TearDownTestSuite() {
        delete s_list;
        delete s_dir;
    }

    // Starts a split into out and returns once it is under way: its output folder exists,
    // which it makes after setting up its stop signals and before reading the list. Then
    // a random moment up to spread later, so signals land all over the split; the checks
    // hold wherever they land.
    static void StartUnderWay(ChildProcess& child, const std::string& out, std::mt19937& random,
                              int spreadMs) {
        child.Start();
        ASSERT_TRUE(WaitFor([&] { return fs::exists(out); })) << "the split never began";
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % spreadMs));
    }

    static TempDir* s_dir;
    static std::string* s_list;
};

TempDir* CrashTest::s_dir = nullptr;
std::string* CrashTest::s_list = nullptr;

TEST_F(CrashTest, KillNineDuringPerRecordSplitsLeavesWholeRecords) {
    const auto lines = LinesOf(*s_list);
    std::mt19937 random(9);
    std::size_t records = 0;
    for (int run = 0; run < 40; ++run) {
        const std::string out = *s_dir / ("killed" + std::to_string(run));
        ChildProcess child(kProgram, {"-q", "-o", out, *s_dir / "list.txt"});
        StartUnderWay(child, out, random, 1000);
        child.Signal(SIGKILL);
        child.Wait();
        // The record being written at the kill may stay cut short; only one is written
        // at a time.
        const WholeRecordCheck check = CheckWholeRecords(out, lines, TornTail::Allowed);
        ASSERT_TRUE(check.Sound()) << "run " << run << ": " << check.fault;
        EXPECT_LE(check.tornTails, 1u) << "run " << run;
        records += check.records;
        fs::remove_all(out);
    }
    EXPECT_GT(records, 0u);
}

// With the default buffer and with one small enough that most records are written behind
// the gathering, on a second thread, when the signal comes.
TEST_F(CrashTest, SigtermDuringFastSplitsWritesEveryCountedRecordWhole) {
    const auto lines = LinesOf(*s_list);
    std::mt19937 random(15);
    for (int run = 0; run < 16; ++run) {
        const std::string out = *s_dir / ("stopped" + std::to_string(run));
        std::vector<std::string> args = {"--fast", "-q", "-o", out, *s_dir / "list.txt"};
        if (run % 2)
            args.insert(args.begin() + 1, {"--buffer", "256K"});
        ChildProcess child(kProgram, args);
        StartUnderWay(child, out, random, 150);
        child.Signal(SIGTERM);
        const ProcessResult result = child.Wait();
        ASSERT_EQ(result.signal, 0) << "run " << run << " died of the signal";
        // A stopped run may say so in its exit status, as shells do for a signal.
        EXPECT_TRUE(result.exitCode == 0 || result.exitCode == 128 + SIGTERM)
            << "run " << run << ": exit " << result.exitCode << "\n"
            << result.err;
        long long matched = -1;
        ASSERT_EQ(std::sscanf(result.out.c_str(), "%lld/", &matched), 1) << result.out;
        const WholeRecordCheck check = CheckWholeRecords(out, lines);
        ASSERT_TRUE(check.Sound()) << "run " << run << ": " << check.fault;
        EXPECT_EQ(check.records, static_cast<std::size_t>(matched)) << "run " << run;
        fs::remove_all(out);
    }
}

} // namespace
