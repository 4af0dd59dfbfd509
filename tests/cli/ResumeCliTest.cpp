// tarnwick-split --resume: a run that ended early (here: a full disk, made by a file size
// limit, so the moment is the same every time) is resumed into the folder one
// uninterrupted run makes; a list or options that changed are refused with the folder
// left as it was; no journal, a finished one, a torn last entry, a link in the journal's
// place, a torn record and another writer in between.
#include "support/ChildProcess.h"
#include "support/LockHolder.h"
#include "support/TempDir.h"
#include "support/WholeRecords.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

using namespace tarnwick::test;
namespace fs = std::filesystem;

namespace {

const std::string kProgram = TARNWICK_SPLIT;

// 3,000 lines over five domains (about 18 KB a file), a few that are no records.
std::string MakeList(const std::string& user = "user") {
    std::string list;
    for (int i = 0; i < 3000; ++i) {
        list += user + std::to_string(i) + "@d" + std::to_string(i * 7 % 5) + ".example\r\n";
        if (i % 100 == 0)
            list += "no address here\r\n";
    }
    return list;
}

// The modes a run can be interrupted and resumed in; a resumed run may take either.
const std::vector<std::vector<std::string>> kModes = {{}, {"--fast"}, {"--fast", "--buffer", "4K"}};

std::vector<std::string> Args(std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.begin(), more.begin(), more.end());
    return args;
}

ProcessResult Split(const std::vector<std::string>& args, long fileSizeLimit = -1) {
    ChildProcess child(kProgram, args);
    child.SetEnvironment({"LC_ALL=C"});
    if (fileSizeLimit >= 0)
        child.SetFileSizeLimit(fileSizeLimit);
    child.Start();
    return child.Wait();
}

struct ResumeCli : ::testing::Test {
    void SetUp() override {
        WriteFile(dir / "list.txt", MakeList());
        const ProcessResult full = Split({"-q", "-o", dir / "full", dir / "list.txt"});
        ASSERT_EQ(full.exitCode, 0) << full.err;
        reference = ReadFolder(dir / "full");
    }

    // A run into out that a full disk ends early: the first file to reach 8,000 bytes.
    void Interrupt(const std::vector<std::string>& mode = {}) {
        const ProcessResult r = Split(Args({"-q", "-o", out, dir / "list.txt"}, mode), 8000);
        ASSERT_EQ(r.exitCode, 1) << r.err;
        ASSERT_NE(r.err.find("File too large"), std::string::npos) << r.err;
        ASSERT_NE(ReadFolder(out), reference);
    }

    ProcessResult Resume(const std::vector<std::string>& more = {}) {
        return Split(Args({"-q", "--resume", "-o", out, dir / "list.txt"}, more));
    }

    std::string JournalPath() const {
        for (const std::string& name : ListFolder(out, true)) {
            if (IsJournalName(name))
                return out + "/" + name;
        }
        return {};
    }

    TempDir dir;
    const std::string out = dir / "out";
    Files reference;
};

TEST_F(ResumeCli, AnInterruptedRunResumesToTheUninterruptedFolderInEveryMode) {
    for (const auto& first : kModes) {
        for (const auto& second : kModes) {
            fs::remove_all(out);
            Interrupt(first);
            const ProcessResult r = Resume(second);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.err.find("resuming the split of"), std::string::npos) << r.err;
            EXPECT_EQ(ReadFolder(out), reference)
                << (first.empty() ? "per record" : first.back()) << " then "
                << (second.empty() ? "per record" : second.back());
        }
    }
}

// A CSV list with a header: the header that starts every file is neither lost nor
// written twice, and the rows go on where the interrupted run's end.
TEST_F(ResumeCli, CsvRowsWithAHeaderResume) {
    std::string csv = "name,E-mail\r\n";
    for (int i = 0; i < 3000; ++i)
        csv += "\"User, " + std::to_string(i) + "\",u" + std::to_string(i) + "@d" +
               std::to_string(i % 4) + ".example\r\n";
    WriteFile(dir / "list.csv", csv);
    for (const auto& mode : kModes) {
        fs::remove_all(out);
        fs::remove_all(dir / "csvfull");
        ASSERT_EQ(
            Split(Args({"-q", "--column", "E-mail", "-o", dir / "csvfull", dir / "list.csv"}, mode))
                .exitCode,
            0);
        const ProcessResult cut =
            Split(Args({"-q", "--column", "E-mail", "-o", out, dir / "list.csv"}, mode), 8000);
        ASSERT_EQ(cut.exitCode, 1) << cut.err;
        const ProcessResult r = Split(
            Args({"-q", "--resume", "--column", "E-mail", "-o", out, dir / "list.csv"}, mode));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFolder(out), ReadFolder(dir / "csvfull"));
    }
}

// Files that held records before the first run, one without its last line end: the line
// end that run added, and what it wrote after, are recognised as its own.
TEST_F(ResumeCli, FilesThatHeldRecordsBeforeResume) {
    const Files before = {{"d0.example.txt", "old@d0.example"},
                          {"d1.example.txt", "old@d1.example\r\n"}};
    const auto prefill = [&](const std::string& folder) {
        fs::create_directories(folder);
        for (const auto& [name, bytes] : before)
            WriteFile(folder + "/" + name, bytes);
    };
    fs::remove_all(dir / "full");
    prefill(dir / "full");
    ASSERT_EQ(Split({"-q", "-o", dir / "full", dir / "list.txt"}).exitCode, 0);
    for (const auto& mode : kModes) {
        fs::remove_all(out);
        prefill(out);
        ASSERT_EQ(Split(Args({"-q", "-o", out, dir / "list.txt"}, mode), 8000).exitCode, 1);
        const ProcessResult r = Resume(mode);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFolder(out), ReadFolder(dir / "full"));
    }
}

// A run that got past a checkpoint goes on from there: a plain list is sought to it, a
// compressed one decoded up to it.
TEST_F(ResumeCli, APlainOrCompressedListGoesOnFromTheLastCheckpoint) {
    std::string list;
    for (int i = 0; i < 10000; ++i)
        list += "user" + std::to_string(i) + "@d" + std::to_string(i % 5) + ".example\r\n";
    WriteFile(dir / "long.txt", list);
    const ProcessResult zipped = RunProcess(
        "/bin/sh", {"-c", "gzip -c < '" + dir / "long.txt" + "' > '" + dir / "long.txt.gz" + "'"});
    ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
    ASSERT_EQ(Split({"-q", "-o", dir / "longfull", dir / "long.txt"}).exitCode, 0);
    for (const std::string name : {"long.txt", "long.txt.gz"}) {
        fs::remove_all(out);
        ASSERT_EQ(Split({"-q", "-o", out, dir / name}, 30000).exitCode, 1);
        const ProcessResult r = Split({"-q", "--resume", "-o", out, dir / name});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        long long line = 0;
        const std::size_t at = r.err.find("at line ");
        ASSERT_NE(at, std::string::npos) << r.err;
        line = std::stoll(r.err.substr(at + 8));
        EXPECT_GT(line, 4000) << name << ": " << r.err;
        EXPECT_EQ(ReadFolder(out), ReadFolder(dir / "longfull")) << name;
    }
}

// Fast mode writes out what it holds and takes a checkpoint once it has read well past the
// last one (four buffers, and 100 KiB a file: here every 500 KiB or so of a 2.4 MB list), so
// a resume after a full disk goes on from the middle of the list, not from its start.
TEST_F(ResumeCli, AFastRunGoesOnFromACheckpointInTheList) {
    std::string list;
    for (int i = 0; i < 100000; ++i)
        list += "user" + std::to_string(i) + "@d" + std::to_string(i % 5) + ".example\r\n";
    WriteFile(dir / "long.txt", list);
    ASSERT_EQ(Split({"-q", "-o", dir / "longfull", dir / "long.txt"}).exitCode, 0);
    // Each file takes a fifth of the list: the first to reach 300,000 bytes ends the run at
    // about two thirds of it.
    const ProcessResult cut =
        Split({"-q", "--fast", "--buffer", "4K", "-o", out, dir / "long.txt"}, 300000);
    ASSERT_EQ(cut.exitCode, 1) << cut.err;
    const ProcessResult r = Split({"-q", "--fast", "--resume", "-o", out, dir / "long.txt"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const std::size_t at = r.err.find("at line ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_GT(std::stoll(r.err.substr(at + 8)), 20000) << r.err;
    EXPECT_EQ(ReadFolder(out), ReadFolder(dir / "longfull"));
}

// --dedupe and --max-records read what the files held before: a resumed run sees each
// file as it stood at the journal's checkpoint, so the interrupted run's records past it
// are neither counted twice (a part filled too soon) nor taken for older ones (a record
// dropped as a duplicate of itself), and --dedupe=run knows the addresses the
// interrupted run wrote before the checkpoint. Interrupted once, and again while resuming.
TEST(ResumeCliOptions, DedupeAndPartsResumeToTheUninterruptedFolder) {
    // 10,000 lines, past the checkpoint at 4,096: short addresses of four domains that
    // come again and again, and every 40th line one of big.example growing longer, whose
    // file (or part) is the first the size limit cuts, the journal staying below it.
    std::string list;
    for (int i = 0; i < 10000; ++i) {
        if (i % 40 == 0)
            list += "b" + std::to_string(i) + std::string(i / 4, 'x') + "@big.example\r\n";
        else
            list += "u" + std::to_string(i % 1500) + "@d" + std::to_string(i % 4) + ".example\r\n";
    }
    // Records from before the journal: an address of the list, and another.
    const Files older = {{"d0.example.txt", "u4@d0.example\r\nold@d0.example\r\n"},
                         {"d1.example.txt", "u1@d1.example\r\n"}};
    const struct {
        std::vector<std::string> options;
        long firstLimit;  // the interrupted run's file size limit
        long secondLimit; // the first resume's
    } cases[] = {
        {{"--dedupe"}, 150000, 250000},
        {{"--dedupe=folder"}, 150000, 250000},
        {{"--max-records", "50"}, 50000, 70000},
        {{"--max-records", "50", "--dedupe"}, 50000, 70000},
        {{"--max-records", "50", "--dedupe=folder"}, 50000, 70000},
    };
    TempDir dir;
    WriteFile(dir / "list.txt", list);
    const auto prefill = [&](const std::string& folder) {
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [name, bytes] : older)
            WriteFile(folder + "/" + name, bytes);
    };
    const std::string out = dir / "out";
    for (const auto& c : cases) {
        std::string options;
        for (const std::string& option : c.options)
            options += option + " ";
        prefill(dir / "full");
        const ProcessResult full =
            Split(Args({"-q", "-o", dir / "full", dir / "list.txt"}, c.options));
        ASSERT_EQ(full.exitCode, 0) << options << full.err;
        const Files reference = ReadFolder(dir / "full");
        for (const auto& mode : kModes) {
            const std::vector<std::string> given = Args(c.options, mode);
            const std::string shown = options + (mode.empty() ? "(per record)" : mode.back());
            prefill(out);
            const ProcessResult cut =
                Split(Args({"-q", "-o", out, dir / "list.txt"}, given), c.firstLimit);
            ASSERT_EQ(cut.exitCode, 1) << shown << ": " << cut.err;
            ASSERT_NE(ReadFolder(out), reference) << shown;
            const ProcessResult again =
                Split(Args({"-q", "--resume", "-o", out, dir / "list.txt"}, given), c.secondLimit);
            ASSERT_NE(again.exitCode, 2) << shown << again.err;
            const ProcessResult r =
                Split(Args({"-q", "--resume", "-o", out, dir / "list.txt"}, given));
            EXPECT_EQ(r.exitCode, 0) << shown << ": " << r.err;
            EXPECT_EQ(ReadFolder(out), reference) << shown;
        }
    }
}

// Runs that end on a record they could not write or inside a line leave no checkpoint
// past it: a resume after the cause is gone writes that record, and never a piece of a line.
TEST(ResumeCliEnded, TheRecordTheDedupeBoundStoppedAtIsWrittenOnResume) {
    // 30,000 addresses, all different: a 1 MiB bound is reached part-way.
    std::string list;
    for (int i = 0; i < 30000; ++i)
        list += "someuser" + std::to_string(i) + "@d" + std::to_string(i % 3) + ".example\n";
    TempDir dir;
    WriteFile(dir / "list.txt", list);
    for (const char* mode : {"run", "folder"}) {
        const std::string dedupe = std::string("--dedupe=") + mode;
        const ProcessResult full = Split({"-q", dedupe, "-o", dir / "full", dir / "list.txt"});
        ASSERT_EQ(full.exitCode, 0) << full.err;
        const Files reference = ReadFolder(dir / "full");
        for (const auto& given : kModes) {
            const std::string shown = dedupe + " " + (given.empty() ? "per record" : given.back());
            const std::string out = dir / "out";
            fs::remove_all(out);
            const ProcessResult cut = Split(
                Args({"-q", dedupe, "--dedupe-memory", "1M", "-o", out, dir / "list.txt"}, given));
            ASSERT_EQ(cut.exitCode, 1) << shown << ": " << cut.err;
            ASSERT_NE(cut.err.find("--dedupe-memory"), std::string::npos)
                << shown << ": " << cut.err;
            const ProcessResult r =
                Split(Args({"-q", "--resume", dedupe, "-o", out, dir / "list.txt"}, given));
            EXPECT_EQ(r.exitCode, 0) << shown << ": " << r.err;
            EXPECT_TRUE(ReadFolder(out) == reference) << shown;
        }
        fs::remove_all(dir / "full");
    }
}

TEST(ResumeCliEnded, AListFailedInsideALongLineResumesToWhatAnUninterruptedRunLeaves) {
    // A line past the reader's limit ends every run at it; the lines before it are
    // written, and a resume goes no further and writes no piece of it.
    TempDir dir;
    {
        std::ofstream list(dir / "list.txt", std::ios::binary);
        for (int i = 0; i < 5000; ++i)
            list << "u" << i << "@d" << i % 7 << ".example\n";
        const std::string chunk(std::size_t{1} << 20, 'b');
        for (int i = 0; i < 257; ++i)
            list << chunk;
        list << "@long.example\nlast@d1.example\n";
    }
    const ProcessResult full = Split({"-q", "-o", dir / "full", dir / "list.txt"});
    ASSERT_EQ(full.exitCode, 1) << full.err;
    const Files reference = ReadFolder(dir / "full");
    ASSERT_EQ(reference.count("long.example.txt"), 0u);
    for (const auto& given : kModes) {
        const std::string shown = given.empty() ? "per record" : given.back();
        const std::string out = dir / "out";
        fs::remove_all(out);
        const ProcessResult cut = Split(Args({"-q", "-o", out, dir / "list.txt"}, given));
        ASSERT_EQ(cut.exitCode, 1) << shown << ": " << cut.err;
        const ProcessResult r = Split(Args({"-q", "--resume", "-o", out, dir / "list.txt"}, given));
        EXPECT_EQ(r.exitCode, 1) << shown << ": " << r.err;
        EXPECT_TRUE(ReadFolder(out) == reference) << shown;
    }
}

TEST_F(ResumeCli, AChangedListIsRefusedAndTheFolderLeftAsItWas) {
    const std::string list = MakeList();
    const struct {
        const char* what;
        std::function<void(const std::string&)> change;
    } cases[] = {
        {"one line more",
         [&](const std::string& path) { WriteFile(path, list + "x@d1.example\r\n"); }},
        {"touched",
         [&](const std::string& path) {
             fs::last_write_time(path, fs::last_write_time(path) + std::chrono::seconds(5));
         }},
        {"same size, a byte of the first block",
         [&](const std::string& path) {
             const auto time = fs::last_write_time(path);
             std::string changed = list;
             changed[2] = 'E';
             WriteFile(path, changed);
             fs::last_write_time(path, time);
         }},
        {"same size, a byte of the last block",
         [&](const std::string& path) {
             const auto time = fs::last_write_time(path);
             std::string changed = list;
             changed[changed.size() - 8] = 'X';
             WriteFile(path, changed);
             fs::last_write_time(path, time);
         }},
    };
    for (const auto& c : cases) {
        fs::remove_all(out);
        WriteFile(dir / "list.txt", list);
        Interrupt();
        const Files before = ReadFolder(out, true);
        c.change(dir / "list.txt");
        const ProcessResult r = Resume();
        EXPECT_EQ(r.exitCode, 2) << c.what << ": " << r.err;
        EXPECT_NE(r.err.find("the list is not the one the interrupted run read"), std::string::npos)
            << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(ReadFolder(out, true), before) << c.what;
    }
}

TEST_F(ResumeCli, ChangedOptionsAreRefusedAndTheFolderLeftAsItWas) {
    Interrupt();
    const Files before = ReadFolder(out, true);
    const std::vector<std::vector<std::string>> changes = {
        {"-x", "user1"},     {"-i", "user"},          {"--line-end", "lf"}, {"-1"},
        {"--idn=ace"},       {"--by", "tld"},         {"--column", "1"},    {"--dedupe"},
        {"--dedupe=folder"}, {"--max-records", "100"}};
    for (const auto& change : changes) {
        const ProcessResult r = Resume(change);
        EXPECT_EQ(r.exitCode, 2) << change[0] << ": " << r.err;
        EXPECT_NE(r.err.find("the options that decide what is written differ"), std::string::npos)
            << r.err;
        EXPECT_EQ(ReadFolder(out, true), before) << change[0];
    }
    // The options of the interrupted run with --dedupe and --max-records must be given
    // again as they were.
    {
        fs::remove_all(out);
        ASSERT_EQ(
            Split({"-q", "--dedupe", "--max-records", "500", "-o", out, dir / "list.txt"}, 8000)
                .exitCode,
            1);
        const Files cut = ReadFolder(out, true);
        for (const auto& change :
             std::vector<std::vector<std::string>>{{"--dedupe=folder", "--max-records", "500"},
                                                   {"--dedupe", "--max-records", "501"},
                                                   {"--max-records", "500"},
                                                   {"--dedupe"}}) {
            const ProcessResult r = Resume(change);
            EXPECT_EQ(r.exitCode, 2) << change[0] << ": " << r.err;
            EXPECT_EQ(ReadFolder(out, true), cut) << change[0];
        }
        // Its memory bound is no choice of what is written.
        const ProcessResult r =
            Resume({"--dedupe", "--max-records", "500", "--dedupe-memory", "64M"});
        EXPECT_EQ(r.exitCode, 0) << r.err;
        fs::remove_all(dir / "full500");
        ASSERT_EQ(Split({"-q", "--dedupe", "--max-records", "500", "-o", dir / "full500",
                         dir / "list.txt"})
                      .exitCode,
                  0);
        EXPECT_EQ(ReadFolder(out), ReadFolder(dir / "full500"));
        fs::remove_all(out);
        Interrupt();
    }
    // Options that decide nothing of the output may change: the mode, the summary.
    const ProcessResult r = Resume({"--fast", "--summary=json"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFolder(out), reference);
}

TEST_F(ResumeCli, WithoutAJournalItIsAnOrdinaryRunAndSaysSo) {
    for (const auto& mode : kModes) {
        fs::remove_all(out);
        const ProcessResult r = Resume(mode);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("no journal of an earlier run"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFolder(out), reference);
        // It kept a journal of its own: resumed again, it has finished.
        EXPECT_NE(Resume().err.find("had finished"), std::string::npos);
    }
}

TEST_F(ResumeCli, AfterAFinishedRunNothingIsWrittenHoweverOften) {
    for (const auto& mode : kModes) {
        fs::remove_all(out);
        ASSERT_EQ(Split(Args({"-q", "-o", out, dir / "list.txt"}, mode)).exitCode, 0);
        const Files finished = ReadFolder(out, true);
        for (int again = 0; again < 3; ++again) {
            const ProcessResult r = Resume(mode);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_NE(r.err.find("had finished: nothing to resume, nothing written"),
                      std::string::npos)
                << r.err;
            EXPECT_EQ(ReadFolder(out, true), finished);
        }
        // An ordinary run appends the whole list again, as ever, and starts a new journal.
        ASSERT_EQ(Split({"-q", "-o", out, dir / "list.txt"}).exitCode, 0);
        for (const auto& [name, bytes] : reference)
            EXPECT_EQ(ReadFile(out + "/" + name), bytes + bytes) << name;
        EXPECT_NE(Resume().err.find("had finished"), std::string::npos);
    }
}

// A crash in the middle of a journal entry: the entry is not read, and the entries the
// resumed run appends after it are.
TEST_F(ResumeCli, ATornLastJournalEntryIsIgnored) {
    for (const std::string& torn : {std::string("\x30\0\0\0\x01\x02", 6), std::string("\x05")}) {
        fs::remove_all(out);
        Interrupt();
        const std::string journal = JournalPath();
        ASSERT_FALSE(journal.empty());
        WriteFile(journal, ReadFile(journal) + torn);
        const ProcessResult r = Resume();
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFolder(out), reference);
        EXPECT_NE(Resume().err.find("had finished"), std::string::npos);
    }
}

// A kill in the middle of a record leaves its first bytes: the resumed run writes the
// rest, not a line end and the record again.
TEST_F(ResumeCli, ARecordTornAtAFilesEndIsCompleted) {
    for (const std::size_t part : {std::size_t{1}, std::size_t{5}, std::size_t{16}}) {
        for (const auto& mode : kModes) {
            fs::remove_all(out);
            Interrupt();
            // The first file that is short of its records gets the first bytes of its next.
            for (const auto& [name, bytes] : reference) {
                const std::string path = out + "/" + name;
                const std::string held = ReadFile(path);
                if (held.size() < bytes.size()) {
                    ASSERT_EQ(bytes.compare(0, held.size(), held), 0) << name;
                    WriteFile(path, held + bytes.substr(held.size(), part));
                    break;
                }
            }
            const ProcessResult r = Resume(mode);
            EXPECT_EQ(r.exitCode, 0) << r.err;
            EXPECT_EQ(ReadFolder(out), reference) << part;
        }
    }
}

// Another writer appended to the same files between the interrupted run and its resume:
// none of its records is lost or cut, and every record of the list is there (some of them
// perhaps twice: those the interrupted run wrote after the journal's last checkpoint).
TEST_F(ResumeCli, AnotherWritersRecordsInBetweenStayWhole) {
    const std::string other = MakeList("other");
    WriteFile(dir / "other.txt", other);
    for (const auto& mode : kModes) {
        fs::remove_all(out);
        Interrupt(mode);
        const std::map<std::string, std::string> before = ReadFolder(out);
        ASSERT_EQ(Split({"-q", "-o", out, dir / "other.txt"}).exitCode, 0);
        const ProcessResult r = Resume(mode);
        EXPECT_EQ(r.exitCode, 0) << r.err;
        std::unordered_set<std::string> lines = LinesOf(MakeList());
        for (const std::string& line : LinesOf(other))
            lines.insert(line);
        std::map<std::string, std::size_t> seen;
        const WholeRecordCheck check = CheckWholeRecords(
            out, lines, TornTail::Fault,
            [&](const std::string&, std::string_view record) { ++seen[std::string(record)]; });
        ASSERT_TRUE(check.Sound()) << check.fault;
        for (const std::string& line : LinesOf(other)) {
            if (line.find('@') != std::string::npos) {
                EXPECT_EQ(seen[line], 1u) << line;
            }
        }
        for (const std::string& line : LinesOf(MakeList())) {
            if (line.find('@') != std::string::npos) {
                EXPECT_GE(seen[line], 1u) << line;
            }
        }
        // What the files held before the other writer came is still their beginning.
        for (const auto& [name, bytes] : before)
            EXPECT_EQ(ReadFile(out + "/" + name).compare(0, bytes.size(), bytes), 0) << name;
    }
}

TEST_F(ResumeCli, ALinkWhereTheJournalShouldBeIsNeverFollowed) {
    Interrupt();
    const std::string journal = JournalPath();
    ASSERT_FALSE(journal.empty());
    fs::remove(journal);
    WriteFile(dir / "elsewhere", "keep me\n");
    fs::create_symlink(dir / "elsewhere", journal);
    const ProcessResult r = Resume();
    EXPECT_EQ(r.exitCode, 2) << r.err;
    EXPECT_NE(r.err.find("is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "keep me\n");
    EXPECT_TRUE(fs::is_symlink(journal));
    // An ordinary run puts a journal of its own in the link's place, through nothing.
    fs::remove_all(out);
    fs::create_directory(out);
    fs::create_symlink(dir / "elsewhere", journal);
    ASSERT_EQ(Split({"-q", "-o", out, dir / "list.txt"}).exitCode, 0);
    EXPECT_EQ(ReadFile(dir / "elsewhere"), "keep me\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(journal)));
}

// Two runs over one list into one folder at once: the second keeps no journal (the first
// holds it) and says so; resuming while the first still runs is refused.
TEST_F(ResumeCli, ARunWhileAnotherHoldsTheJournalKeepsNone) {
    Interrupt();
    const std::string journal = JournalPath();
    const Files before = ReadFolder(out, true);
    LockHolder holder(journal);
    const ProcessResult refused = Resume();
    EXPECT_EQ(refused.exitCode, 2) << refused.err;
    EXPECT_NE(refused.err.find("another run over the list is writing"), std::string::npos)
        << refused.err;
    EXPECT_EQ(ReadFolder(out, true), before);
    const ProcessResult ordinary = Split({"-q", "-o", out, dir / "list.txt"});
    EXPECT_EQ(ordinary.exitCode, 0) << ordinary.err;
    EXPECT_NE(ordinary.err.find("keeps no journal and cannot be resumed"), std::string::npos)
        << ordinary.err;
    EXPECT_EQ(ReadFile(journal), before.at(fs::path(journal).filename().string()));
}

// A stop while another program holds a file's lock loses that file's records for now:
// no checkpoint passes them, so the resumed run, the lock free again, writes them.
TEST(ResumeCliStop, RecordsAStopLostWhileWaitingForALockAreWrittenOnResume) {
    for (const auto& mode : kModes) {
        TempDir dir;
        std::string list;
        for (int i = 0; i < 5000; ++i)
            list += "a" + std::to_string(i) + "@free.example\r\n";
        list += "b@x.com\r\nc@free.example\r\n";
        WriteFile(dir / "list.txt", list);
        ASSERT_EQ(Split({"-q", "-o", dir / "full", dir / "list.txt"}).exitCode, 0);
        fs::create_directories(dir / "out");
        const std::string held = dir / "out/x.com.txt";
        {
            LockHolder holder(held);
            ChildProcess child(kProgram, Args({"-o", dir / "out", dir / "list.txt"}, mode));
            child.SetEnvironment({"LC_ALL=C"});
            child.Start();
            ASSERT_TRUE(child.WaitForError("waiting for \"" + held + "\""));
            child.Signal(SIGTERM);
            ProcessResult r;
            ASSERT_TRUE(child.WaitWithin(std::chrono::seconds(20), r));
            EXPECT_EQ(r.exitCode, 143) << r.err;
        }
        const ProcessResult r =
            Split(Args({"-q", "--resume", "-o", dir / "out", dir / "list.txt"}, mode));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(ReadFolder(dir / "out"), ReadFolder(dir / "full"));
    }
}

// A journal that could not be written to the end (here the file size limit, which the
// output files, of a few records each, stay below) would name only some of the files its
// run wrote: the run says it cannot be resumed, and a resume is refused rather than
// writing the other files' records again.
TEST(ResumeCliJournal, AJournalThatCouldNotBeWrittenIsNotResumed) {
    TempDir dir;
    std::string list;
    for (int i = 0; i < 3000; ++i)
        list += "u" + std::to_string(i) + "@d" + std::to_string(i % 1000) + ".example\r\n";
    WriteFile(dir / "list.txt", list);
    for (const auto& mode : kModes) {
        fs::remove_all(dir / "out");
        const ProcessResult cut =
            Split(Args({"-q", "-o", dir / "out", dir / "list.txt"}, mode), 8000);
        EXPECT_EQ(cut.exitCode, 0) << cut.err;
        EXPECT_NE(cut.err.find("the journal could not be written"), std::string::npos) << cut.err;
        const Files written = ReadFolder(dir / "out");
        ASSERT_EQ(written.size(), 1000u);
        const ProcessResult r =
            Split(Args({"-q", "--resume", "-o", dir / "out", dir / "list.txt"}, mode));
        EXPECT_EQ(r.exitCode, 2) << r.err;
        EXPECT_NE(r.err.find("is damaged or empty"), std::string::npos) << r.err;
        EXPECT_EQ(ReadFolder(dir / "out"), written);
    }
}

TEST(ResumeCliUsage, StandardInputAndDryRunsCannotBeResumed) {
    TempDir dir;
    WriteFile(dir / "list.txt", "a@b.example\n");
    const ProcessResult input = RunProcess(kProgram, {"--resume", "-o", dir / "out", "-"});
    EXPECT_EQ(input.exitCode, 2);
    EXPECT_NE(input.err.find("standard input cannot be resumed"), std::string::npos) << input.err;
    const ProcessResult dry =
        RunProcess(kProgram, {"--resume", "-n", "-o", dir / "out", dir / "list.txt"});
    EXPECT_EQ(dry.exitCode, 2);
    EXPECT_FALSE(fs::exists(dir / "out"));
    // Neither a dry run nor a list from standard input leaves a journal.
    ASSERT_EQ(RunProcess(kProgram, {"-n", "-q", "-o", dir / "out", dir / "list.txt"}).exitCode, 0);
    fs::create_directory(dir / "piped");
    ChildProcess piped(kProgram, {"-q", "-o", dir / "piped", "-"});
    piped.UseInputPipe();
    piped.Start();
    piped.WriteInput("a@b.example\n");
    piped.CloseInput();
    EXPECT_EQ(piped.Wait().exitCode, 0);
    EXPECT_EQ(ListFolder(dir / "piped", true), std::vector<std::string>{"b.example.txt"});
}

} // namespace
