// tarnwick-split in the test locales: letter case folds by the locale's character set in
// both modes, --idn joins the spellings of international names and refuses the invalid
// ones with their reason, and the summary lists the spellings each file took.
#include "support/ChildProcess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tarnwick::test;

namespace {

const std::string kProgram = TARNWICK_SPLIT;
const std::string kLocales = TARNWICK_LOCALES;

// LOCPATH points the C library at the test locales, and LC_ALL outranks LANG and the other LC_
// variables, so the machine's own settings don't matter. The pairs are handed to the child
// process; the test's own locale stays as it is.
std::vector<std::string> Locale(const std::string& name) {
    return {"LOCPATH=" + kLocales, "LC_ALL=" + name};
}

// The names are raw bytes in the character set of the locale, not UTF-8 throughout, so they go
// into the list and are compared as bytes.
struct LocaleCase {
    const char* locale;
    std::string joined1; // two spellings of one file
    std::string joined2;
    std::string apart; // a name of its own, though bytewise near
};

// googletest finds this by argument-dependent lookup and names a case by its locale instead of
// dumping the struct.
void PrintTo(const LocaleCase& c, std::ostream* out) {
    *out << c.locale;
}

// Case pairs differ by character set: in KOI8-R 0xF7 and 0xD7 are one letter in two cases, while
// in GBK and Shift_JIS a letter takes two bytes. There a second byte may look like ASCII: 0x61 is
// also "a" and 0x40 is also "@", so the names must be read by character, not by byte.
const LocaleCase kLocaleCases[] = {
    {"C.UTF-8", "\xCE\xA9mega.gr", "\xCF\x89mega.gr", "\xCF\x88mega.gr"},
    {"de_DE.ISO-8859-1", "M\xDCNCHEN.de", "m\xFCnchen.de", "m\xFBnchen.de"},
    {"ru_RU.KOI8-R", "\xF7\xE1.ru", "\xD7\xC1.ru", "\xD7\xC2.ru"},
    {"zh_CN.GBK", "\xA6\xB8.cn", "\xA6\xD8.cn", "\x81\x61.cn"},
    {"ja_JP.SJIS", "\x84\x40.jp", "\x84\x70.jp", "\x83\x61.jp"},
};

class LocaleFolding : public testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleFolding, OneFilePerFoldedNameInBothModes) {
    const LocaleCase& c = GetParam();
    for (const char* mode : {"--quiet", "--fast"}) {
        SCOPED_TRACE(mode);
        // A new folder for each mode, or the second run would append to the files of the first.
        TempDir dir;
        WriteFile(dir / "list.txt",
                  "a@" + c.joined1 + "\nb@" + c.joined2 + "\nc@" + c.apart + "\n");
        const ProcessResult result =
            RunProcess(kProgram, {mode, "-o", dir / "out", dir / "list.txt"}, Locale(c.locale));
        EXPECT_EQ(result.exitCode, 0) << result.err;
        // The file is named by the spelling met first, joined1, while each record keeps its own
        // spelling. The list ends its lines with LF, the output with CRLF.
        EXPECT_EQ(ReadFolder(dir / "out"),
                  (Files{{c.joined1 + ".txt", "a@" + c.joined1 + "\r\nb@" + c.joined2 + "\r\n"},
                         {c.apart + ".txt", "c@" + c.apart + "\r\n"}}));
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, LocaleFolding, testing::ValuesIn(kLocaleCases));

// An earlier run's file, in one spelling, takes a later run's records in the others.
TEST(NameFoldingCli, LaterRunAppendsToTheEarlierSpelling) {
    TempDir dir;
    WriteFile(dir / "one.txt",
              "a@\xD0\xAF\xD0\x9D\xD0\x94\xD0\x95\xD0\x9A\xD0\xA1.\xD0\xA0\xD0\xA4\n");
    WriteFile(dir / "two.txt",
              "b@\xD1\x8F\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81.\xD1\x80\xD1\x84\n"
              "c@\xD0\xAF\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81.\xD1\x80\xD1\x84\n");
    // The order matters: the first run makes the file in capitals, and the second, a new process,
    // can learn of that name from the folder alone. ASSERT stops the test if either run fails,
    // since the check below needs both.
    for (const char* list : {"one.txt", "two.txt"}) {
        const ProcessResult result =
            RunProcess(kProgram, {"-q", "-o", dir / "out", dir / list}, Locale("C.UTF-8"));
        ASSERT_EQ(result.exitCode, 0) << result.err;
    }
    const Files files = ReadFolder(dir / "out");
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files.begin()->first,
              "\xD0\xAF\xD0\x9D\xD0\x94\xD0\x95\xD0\x9A\xD0\xA1.\xD0\xA0\xD0\xA4.txt");
}

// The first five records are one domain: small letters, capitals, ACE, a trailing dot, and U+3002
// in place of the dot. The last two are invalid under --idn. The literal is cut before "de"
// because d and e are hex digits and would be taken into the \x82 escape.
const std::string kIdnList = "a@m\xC3\xBCnchen.de\n"
                             "b@M\xC3\x9CNCHEN.DE\n"
                             "c@xn--mnchen-3ya.de\n"
                             "d@m\xC3\xBCnchen.de.\n"
                             "e@m\xC3\xBCnchen\xE3\x80\x82"
                             "de\n"
                             "f@xn--zz.de\n"
                             "g@ab--c.de\n";
// Only the file name is normalized: the five records come out in list order with their spellings
// untouched, even the trailing dot and U+3002.
const std::string kIdnRecords = "a@m\xC3\xBCnchen.de\r\n"
                                "b@M\xC3\x9CNCHEN.DE\r\n"
                                "c@xn--mnchen-3ya.de\r\n"
                                "d@m\xC3\xBCnchen.de.\r\n"
                                "e@m\xC3\xBCnchen\xE3\x80\x82"
                                "de\r\n";

TEST(NameFoldingCli, IdnJoinsSpellingsAndRefusesInvalidDomains) {
    for (const auto& [form, name] : {std::pair{"--idn=unicode", "m\xC3\xBCnchen.de.txt"},
                                     std::pair{"--idn=ace", "xn--mnchen-3ya.de.txt"}}) {
        for (const char* mode : {"--quiet", "--fast"}) {
            SCOPED_TRACE(std::string(form) + " " + mode);
            TempDir dir;
            WriteFile(dir / "list.txt", kIdnList);
            const ProcessResult result = RunProcess(
                kProgram, {form, mode, "--summary=json", "-o", dir / "out", dir / "list.txt"},
                Locale("C.UTF-8"));
            // Exit code 3 reports accepted lines that were not written, here the records f and g.
            EXPECT_EQ(result.exitCode, 3) << result.err;
            EXPECT_EQ(ReadFolder(dir / "out"), (Files{{name, kIdnRecords}}));
            const nlohmann::json summary = nlohmann::json::parse(result.out);
            EXPECT_EQ(summary["not_written"]["reasons"][0]["reason"], "invalid domain");
            EXPECT_EQ(summary["not_written"]["reasons"][0]["records"], 2);
            // Each of the five records counts as a spelling of its own, so the dot variants are
            // listed apart.
            EXPECT_EQ(summary["files"][0]["spellings"].size(), 5u);
            EXPECT_NE(result.err.find("2: invalid domain"), std::string::npos) << result.err;
        }
    }
    // Without --idn the domain is its bytes: the ACE and the Unicode spellings are apart.
    TempDir dir;
    WriteFile(dir / "list.txt", kIdnList);
    const ProcessResult plain =
        RunProcess(kProgram, {"-q", "-o", dir / "out", dir / "list.txt"}, Locale("C.UTF-8"));
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    // Six files: a and b still join by letter case, while c, d, e, f and g each get their own. The
    // last two are not checked as international names here, hence exit code 0.
    EXPECT_EQ(ReadFolder(dir / "out").size(), 6u);
}

TEST(NameFoldingCli, IdnAppendsToAFileInTheOtherForm) {
    for (const auto& [form, existing] : {std::pair{"--idn=unicode", "xn--mnchen-3ya.de.txt"},
                                         std::pair{"--idn=ace", "M\xC3\x9CNCHEN.de.txt"}}) {
        SCOPED_TRACE(form);
        TempDir dir;
        WriteFile(dir / "list.txt", kIdnList);
        // The folder must exist before the earlier file can be put in it.
        std::filesystem::create_directory(dir / "out");
        WriteFile(dir / "out/" + existing, "0\r\n");
        const ProcessResult result = RunProcess(
            kProgram, {form, "-q", "-o", dir / "out", dir / "list.txt"}, Locale("C.UTF-8"));
        EXPECT_EQ(result.exitCode, 3) << result.err;
        // The existing name wins over the form asked for, its old record stays in front, and no
        // second file appears. In the ACE case the name found also differs in letter case.
        EXPECT_EQ(ReadFolder(dir / "out"), (Files{{existing, "0\r\n" + kIdnRecords}}));
    }
}

// A Unicode name the locale's character set cannot hold keeps its ACE form, said once.
TEST(NameFoldingCli, IdnUnicodeNameTheCharacterSetCannotHold) {
    TempDir dir;
    // Four records make three files: a and b are one Cyrillic name in two letter cases, c is
    // Greek, and d is written in the locale's own bytes, so it can take its Unicode name in small
    // letters.
    WriteFile(dir / "list.txt", "a@xn--d1acpjx3f.xn--p1ai\nb@XN--D1ACPJX3F.XN--P1AI\n"
                                "c@xn--mega-fpd.gr\nd@M\xDCNCHEN.de\n");
    const ProcessResult result =
        RunProcess(kProgram, {"--idn=unicode", "-q", "-o", dir / "out", dir / "list.txt"},
                   Locale("de_DE.ISO-8859-1"));
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(ListFolder(dir / "out"),
              (std::vector<std::string>{"m\xFCnchen.de.txt", "xn--d1acpjx3f.xn--p1ai.txt",
                                        "xn--mega-fpd.gr.txt"}));
    const std::string said = "cannot be written in the locale's character set (ISO-8859-1)";
    const std::size_t at = result.err.find(said);
    EXPECT_NE(at, std::string::npos) << result.err;
    // Two different domains fall back to ACE in this run, yet a second search from just past the
    // first hit must find nothing.
    EXPECT_EQ(result.err.find(said, at + 1), std::string::npos) << result.err; // once
}

// Up to ten spellings per file are listed, most records first; the rest are counted.
TEST(NameFoldingCli, SummaryListsSpellingsPerFile) {
    TempDir dir;
    std::string list;
    const std::string letters = "abcdef";
    std::vector<std::string> spellings;
    // Each bit of mask turns one letter into a capital: 0 gives "abcdef", which comes first and so
    // names the file, and 3 (bits 0 and 1) gives "ABcdef". The twelve values give twelve different
    // spellings of one name.
    for (int mask = 0; mask < 12; ++mask) {
        std::string name = letters;
        for (int bit = 0; bit < 6; ++bit) {
            if (mask & (1 << bit))
                name[bit] = static_cast<char>(name[bit] - 'a' + 'A');
        }
        spellings.push_back(name + ".de");
    }
    for (std::size_t i = 0; i < spellings.size(); ++i) {
        // Spelling 3 gets five records and the other eleven one each, 16 in all. Ten spellings are
        // listed, which leaves two with one record each for other_spellings.
        for (std::size_t k = 0; k < (i == 3 ? 5 : 1); ++k)
            list += "x@" + spellings[i] + "\n";
    }
    // A domain with a single spelling: it gets a file entry of its own but is not counted among
    // the joined spellings in the text summary.
    list += "y@other.de\n";
    WriteFile(dir / "list.txt", list);
    const ProcessResult json = RunProcess(
        kProgram, {"--summary=json", "-o", dir / "json", dir / "list.txt"}, Locale("C.UTF-8"));
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json file = nlohmann::json::parse(json.out)["files"][0];
    EXPECT_EQ(file["name"], "abcdef.de.txt");
    EXPECT_EQ(file["records"], 16);
    ASSERT_EQ(file["spellings"].size(), 10u);
    EXPECT_EQ(file["spellings"][0]["name"], spellings[3]);
    EXPECT_EQ(file["spellings"][0]["records"], 5);
    EXPECT_EQ(file["other_spellings"]["spellings"], 2);
    EXPECT_EQ(file["other_spellings"]["records"], 2);

    const ProcessResult tsv = RunProcess(
        kProgram, {"--summary=tsv", "-o", dir / "tsv", dir / "list.txt"}, Locale("C.UTF-8"));
    EXPECT_NE(tsv.out.find("file\tabcdef.de.txt\t16\nspelling\t" + spellings[3] + "\t5\n"),
              std::string::npos)
        << tsv.out;
    EXPECT_NE(tsv.out.find("other_spellings\t2\t2\nfile\tother.de.txt\t1\nspelling\tother.de\t1\n"),
              std::string::npos)
        << tsv.out;

    const ProcessResult text = RunProcess(
        kProgram, {"--summary", "-o", dir / "text", dir / "list.txt"}, Locale("C.UTF-8"));
    EXPECT_NE(text.out.find("spellings joined: 12 into 1 file(s)\n"), std::string::npos)
        << text.out;
}

// How many flock waits are queued on the file or folder with this inode.
int FlockWaiters(ino_t inode) {
    std::ifstream locks("/proc/locks");
    // A lock is shown as major:minor:inode and then a space. The colon and the space bound the
    // number, so inode 12 matches neither 112 nor 123.
    const std::string mark = ":" + std::to_string(inode) + " ";
    int waiters = 0;
    for (std::string line; std::getline(locks, line);) {
        // The arrow marks a request that is still blocked; the lock already held has none and is
        // not counted.
        if (line.find("-> FLOCK") != std::string::npos && line.find(mark) != std::string::npos)
            ++waiters;
    }
    return waiters;
}

// Two runs that meet one new domain at once, in two letter cases, make one file: the
// test holds the folder's lock until both wait for it, so both have read the folder
// before either makes the file.
TEST(NameFoldingCli, TwoRunsMeetingOneNewNameMakeOneFile) {
    for (const char* mode : {"--quiet", "--fast"}) {
        SCOPED_TRACE(mode);
        TempDir dir;
        WriteFile(dir / "upper.txt", "a@X.com\n");
        WriteFile(dir / "lower.txt", "b@x.com\n");
        const std::string out = dir / "out";
        std::filesystem::create_directory(out);
        // O_CLOEXEC keeps the descriptor out of both children. A flock belongs to the open file
        // description, so an inherited copy would hold the lock even after the close below.
        const int folder = ::open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(folder, 0);
        // Taken before either child starts, so neither can get past the folder's lock early.
        ASSERT_EQ(::flock(folder, LOCK_EX), 0);
        struct stat status {};
        ASSERT_EQ(::fstat(folder, &status), 0);
        ChildProcess upper(kProgram, {mode, "-o", out, dir / "upper.txt"});
        ChildProcess lower(kProgram, {mode, "-o", out, dir / "lower.txt"});
        upper.SetEnvironment(Locale("C.UTF-8"));
        lower.SetEnvironment(Locale("C.UTF-8"));
        upper.Start();
        lower.Start();
        // The result is kept, not asserted on the spot, so that the lock is released even after a
        // timeout and both runs can finish.
        const bool bothWait =
            WaitFor([&] { return FlockWaiters(status.st_ino) == 2; }, std::chrono::seconds(20));
        ::close(folder); // and with it the lock
        EXPECT_TRUE(bothWait) << "the runs did not wait for the folder's lock";
        // Waiting is possible only now that the folder is closed; before that both children would
        // still be blocked on its lock.
        EXPECT_EQ(upper.Wait().exitCode, 0);
        EXPECT_EQ(lower.Wait().exitCode, 0);
        const Files files = ReadFolder(out);
        ASSERT_EQ(files.size(), 1u) << testing::PrintToString(files);
        const std::string& bytes = files.begin()->second;
        // Either run may get the lock first, so both orders are right and the file may bear either
        // spelling. What is fixed is one file with both records whole.
        EXPECT_TRUE(bytes == "a@X.com\r\nb@x.com\r\n" || bytes == "b@x.com\r\na@X.com\r\n")
            << bytes;
    }
}

} // namespace
