// tarnwick-split killed (SIGKILL), stopped (SIGTERM) or interrupted (SIGINT) at random
// moments, in both modes and with a buffer small enough that fast mode writes out all
// the time, then resumed with --resume: sometimes straight to the end, sometimes killed
// again while resuming, sometimes resumed twice in a row. Wherever the signals land, the
// folder ends byte for byte as one uninterrupted run leaves it, and one more --resume
// writes nothing.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

// 300,000 lines over 302 domains, two of which differ only in letter case, and some
// lines that are no records.
std::string MakeList() {
    std::mt19937 random(7);
    std::vector<std::string> domains;
    for (int i = 0; i < 300; ++i)
        domains.push_back("d" + std::to_string(i) + ".example");
    domains.push_back("Mixed.Case");
    domains.push_back("mixed.case");
    std::string list;
    for (int i = 0; i < 300000; ++i) {
        list += "user" + std::to_string(i) + "@" + domains[random() % domains.size()] + "\r\n";
        if (i % 1000 == 0)
            list += "no address\r\n";
    }
    return list;
}

const std::vector<std::vector<std::string>> kModes = {
    {}, {"--fast"}, {"--fast", "--buffer", "256K"}};
const int kSignals[] = {SIGKILL, SIGTERM, SIGINT};

struct ResumeCrash : ::testing::Test {
    static void SetUpTestSuite() {
        s_dir = new TempDir;
        WriteFile(*s_dir / "list.txt", MakeList());
        const ProcessResult full =
            RunProcess(kProgram, {"-q", "--fast", "-o", *s_dir / "full", *s_dir / "list.txt"});
        ASSERT_EQ(full.exitCode, 0) << full.err;
        s_reference = new Files(ReadFolder(*s_dir / "full"));
    }
    static void TearDownTestSuite() {
        delete s_reference;
        delete s_dir;
    }

    static std::vector<std::string> Args(const std::vector<std::string>& mode, bool resume,
                                         const std::string& out) {
        std::vector<std::string> args = {"-q", "-o", out, *s_dir / "list.txt"};
        if (resume)
            args.insert(args.begin(), "--resume");
        args.insert(args.begin(), mode.begin(), mode.end());
        return args;
    }

    // True once the process has its stop signals in place (SIGINT and SIGTERM blocked,
    // taken by a thread of its own), or has ended: before that a signal would end it as
    // it ends any program. A resumed run's folder is there before it starts, so that
    // cannot tell.
    static bool StopSignalsReady(int pid) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        const unsigned long long wanted = (1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1));
        for (std::string line; std::getline(status, line);) {
            if (line.starts_with("State:") && line.find('Z') != std::string::npos)
                return true;
            if (line.starts_with("SigBlk:"))
                return (std::stoull(line.substr(7), nullptr, 16) & wanted) == wanted;
        }
        return true; // gone
    }

    // Runs the split and signals it at a random moment of its work (it may be done by
    // then): once it can be stopped, up to spreadMs later.
    static ProcessResult Interrupt(const std::vector<std::string>& args, int signal,
                                   std::mt19937& random, int spreadMs) {
        ChildProcess child(kProgram, args);
        child.Start();
        EXPECT_TRUE(WaitFor([&] { return StopSignalsReady(child.Pid()); }))
            << "the split never began";
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % spreadMs));
        child.Signal(signal);
        return child.Wait();
    }

    // Ended by the signal, or done before it came.
    static void ExpectEndedBy(const ProcessResult& result, int signal, const std::string& what) {
        if (signal == SIGKILL)
            EXPECT_TRUE(result.signal == SIGKILL || result.exitCode == 0) << what << result.err;
        else
            EXPECT_TRUE(result.exitCode == 128 + signal || result.exitCode == 0)
                << what << ": exit " << result.exitCode << " " << result.err;
    }

    // About the time a run of the mode takes on a quiet machine: per record a few
    // seconds; fast mode, which holds the whole list with its default buffer, a few tens
    // of milliseconds; with the small buffer a little longer.
    static int SpreadMs(const std::vector<std::string>& mode) {
        return mode.empty() ? 3000 : mode.size() == 1 ? 60 : 150;
    }

    static TempDir* s_dir;
    static Files* s_reference;
};

TempDir* ResumeCrash::s_dir = nullptr;
Files* ResumeCrash::s_reference = nullptr;

TEST_F(ResumeCrash, SignalledRunsResumeToTheUninterruptedFolder) {
    std::mt19937 random(26);
    for (int run = 0; run < 36; ++run) {
        const auto& mode = kModes[run % 3];
        const int signal = kSignals[run / 3 % 3];
        // How many resumes are signalled in turn before one runs to the end.
        const int chain = run / 9 % 3;
        const std::string out = *s_dir / ("run" + std::to_string(run));
        const std::string what = "run " + std::to_string(run) + " (" +
                                 (mode.empty() ? "per record" : mode.back()) + ", signal " +
                                 std::to_string(signal) + ", " + std::to_string(chain) +
                                 " resume(s) signalled)";
        const ProcessResult first =
            Interrupt(Args(mode, false, out), signal, random, SpreadMs(mode));
        ExpectEndedBy(first, signal, what);
        for (int again = 0; again < chain; ++again) {
            // A resume may take the other mode, and be signalled otherwise.
            const auto& resumeMode = kModes[random() % 3];
            const int resumeSignal = kSignals[random() % 3];
            ExpectEndedBy(
                Interrupt(Args(resumeMode, true, out), resumeSignal, random, SpreadMs(resumeMode)),
                resumeSignal, what + ", resume " + std::to_string(again));
        }
        const ProcessResult resumed = RunProcess(kProgram, Args(kModes[random() % 3], true, out));
        ASSERT_EQ(resumed.exitCode, 0) << what << ": " << resumed.err;
        ASSERT_EQ(ReadFolder(out), *s_reference) << what << "\n" << resumed.err;
        const Files done = ReadFolder(out, true);
        const ProcessResult more = RunProcess(kProgram, Args(mode, true, out));
        EXPECT_EQ(more.exitCode, 0) << what;
        EXPECT_NE(more.err.find("had finished"), std::string::npos) << what << ": " << more.err;
        EXPECT_EQ(ReadFolder(out, true), done) << what;
        fs::remove_all(out);
    }
}

// The same with --dedupe (both modes) and --max-records 3, on a list whose addresses come
// again and again, into a folder holding records from before (some of the list's
// addresses, and a domain's second part): a resumed run counts and keeps what the files
// held as of the checkpoint, and knows the addresses the runs before it wrote.
TEST_F(ResumeCrash, SignalledRunsWithDedupeAndPartsResumeToTheUninterruptedFolder) {
    std::mt19937 random(25);
    std::string list;
    for (int i = 0; i < 120000; ++i) {
        const unsigned address = random() % 6000;
        list +=
            "user" + std::to_string(address) + "@d" + std::to_string(address % 20) + ".example\r\n";
        if (i % 1000 == 0)
            list += "no address\r\n";
    }
    WriteFile(*s_dir / "dup.txt", list);
    const Files older = {{"d0.example.txt", "user0@d0.example\r\nold@d0.example\r\n"},
                         {"d0.example.txt.0002", "user20@d0.example\r\n"},
                         {"d1.example.txt", "user1@d1.example\r\n"}};
    const auto prefill = [&](const std::string& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, bytes] : older)
            WriteFile(folder + "/" + name, bytes);
    };
    const std::vector<std::vector<std::string>> optionSets = {
        {"--dedupe"},
        {"--dedupe", "--max-records", "3"},
        {"--dedupe=folder", "--max-records", "3"},
        {"--dedupe=folder"},
    };
    const std::vector<std::vector<std::string>> modes = {
        {}, {"--fast"}, {"--fast", "--buffer", "32K"}};
    const auto args = [&](const std::vector<std::string>& options,
                          const std::vector<std::string>& mode, bool resume,
                          const std::string& out) {
        std::vector<std::string> all = {"-q", "-o", out, *s_dir / "dup.txt"};
        if (resume)
            all.insert(all.begin(), "--resume");
        all.insert(all.begin(), options.begin(), options.end());
        all.insert(all.begin(), mode.begin(), mode.end());
        return all;
    };
    // A run takes some 130 ms per record, less in fast mode.
    const auto spread = [](const std::vector<std::string>& mode) {
        return mode.empty() ? 150 : 80;
    };
    for (const auto& options : optionSets) {
        const std::string full = *s_dir / "dupfull";
        prefill(full);
        const ProcessResult uninterrupted = RunProcess(kProgram, args(options, {}, false, full));
        ASSERT_EQ(uninterrupted.exitCode, 0) << uninterrupted.err;
        const Files reference = ReadFolder(full);
        for (int run = 0; run < 18; ++run) {
            const auto& mode = modes[run % 3];
            const int signal = kSignals[run / 3 % 3];
            const int chain = run / 9 % 2;
            const std::string out = *s_dir / ("dup" + std::to_string(run));
            std::string what = "run " + std::to_string(run) + " (";
            for (const std::string& option : options)
                what += option + " ";
            what += (mode.empty() ? "per record" : mode.back()) + ", signal " +
                    std::to_string(signal) + ", " + std::to_string(chain) + " resume(s) signalled)";
            prefill(out);
            ExpectEndedBy(Interrupt(args(options, mode, false, out), signal, random, spread(mode)),
                          signal, what);
            for (int again = 0; again < chain; ++again) {
                const auto& resumeMode = modes[random() % 3];
                const int resumeSignal = kSignals[random() % 3];
                ExpectEndedBy(Interrupt(args(options, resumeMode, true, out), resumeSignal, random,
                                        spread(resumeMode)),
                              resumeSignal, what + ", resume " + std::to_string(again));
            }
            const ProcessResult resumed =
                RunProcess(kProgram, args(options, modes[random() % 3], true, out));
            ASSERT_EQ(resumed.exitCode, 0) << what << ": " << resumed.err;
            ASSERT_EQ(ReadFolder(out), reference) << what << "\n" << resumed.err;
            fs::remove_all(out);
        }
    }
}

} // namespace
