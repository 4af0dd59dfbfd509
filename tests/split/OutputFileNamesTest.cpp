// Output names: ASCII letters fold, nothing else does (in a double-byte code page, no
// trail byte either), and a file already in the folder keeps its spelling.
#include "split/OutputFileNames.h"
#include "platform/OutputFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct NameCase {
    std::string a;
    std::string b;
    bool same;
    int codePage = 0;
};

class NameFolding : public testing::TestWithParam<NameCase> {};

TEST_P(NameFolding, OneFileExactlyWhenOnlyAsciiLetterCaseDiffers) {
    const NameCase& c = GetParam();
    TempDir dir;
    const OutputFolder folder(dir.Folder());
    OutputFileNames names(folder, CodePage(c.codePage));
    const std::uint32_t a = names.IdFor(c.a);
    const std::uint32_t b = names.IdFor(c.b);
    EXPECT_EQ(a == b, c.same) << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b)
                              << " code page " << c.codePage;
    EXPECT_EQ(names.Name(a), c.a + ".txt"); // the first spelling wins
    EXPECT_EQ(names.IdFor(c.a), a);
}

std::string Long(std::string text) {
    return "mail.some-long-domain-name." + text + ".example";
}

INSTANTIATE_TEST_SUITE_P(
    Table, NameFolding,
    testing::Values(NameCase{"beta", "BETA", true}, NameCase{"beta", "beta ", false},
                    NameCase{"Ab", "aB", true}, NameCase{"", "", true},
                    NameCase{Long("Mixed"), Long("mIXED"), true},
                    NameCase{Long("mixed"), Long("mixes"), false},
                    NameCase{"ABCDEFGH", "abcdefgh", true},          // one whole word
                    NameCase{"ABCDEFGHIJ", "abcdefghiJ", true},      // a word and a tail
                    NameCase{"abcdefghij", "abcdefghik", false},     // differs in the tail
                    NameCase{"x@yyyyyyyy", "x`yyyyyyyy", false},     // '@' is no letter
                    NameCase{"x[yyyyyyyy", "x{yyyyyyyy", false},     // nor '['
                    NameCase{"x\xC1yyyyyyy", "x\xE1yyyyyyy", false}, // nor bytes past ASCII
                    NameCase{"\xC4", "\xE4", false}, NameCase{"Z", "z", true},
                    NameCase{"a\r", "A\r", true},
                    // Long names differing in their last bytes.
                    NameCase{std::string(40, 'a') + "B", std::string(40, 'a') + "b", true},
                    NameCase{std::string(40, 'a') + "b", std::string(40, 'a') + "c", false},
                    NameCase{std::string(39, 'a') + "b", std::string(39, 'a') + "c", false},
                    NameCase{Long(Long("mixed")), Long(Long("mixes")), false},
                    // A trail byte in 'A'..'Z' is half of another character, not a letter.
                    NameCase{"\x81"
                             "A.example",
                             "\x81"
                             "a.example",
                             false, 936},
                    NameCase{"\x83"
                             "A.example",
                             "\x83"
                             "a.example",
                             false, 932},
                    NameCase{"x\x81Zyyyyyyyy", "x\x81zyyyyyyyy", false, 936},
                    NameCase{Long("\x81"
                                  "Q"),
                             Long("\x81"
                                  "q"),
                             false, 936},
                    NameCase{"\x81"
                             "A.example",
                             "\x81"
                             "a.example",
                             true, 0}, // bytes there
                    // Letters that are characters of their own still fold.
                    NameCase{"A.example", "a.example", true, 936},
                    NameCase{"\x83"
                             "AB",
                             "\x83"
                             "Ab",
                             true, 932}, // B follows a whole character
                    NameCase{"\x81\x81"
                             "A",
                             "\x81\x81"
                             "a",
                             true, 936},
                    NameCase{"Q\x81", "q\x81", true, 936}, // a last lead byte stands alone
                    NameCase{Long("\x81\x81"
                                  "Q"),
                             Long("\x81\x81"
                                  "q"),
                             true, 936},
                    // Shift-JIS has single-byte characters past ASCII: no lead bytes there.
                    NameCase{"\xA1"
                             "A",
                             "\xA1"
                             "a",
                             true, 932}));

TEST(OutputFileNames, ExistingFilesKeepTheirSpelling) {
    TempDir dir;
    for (const char* name : {"Beta.TXT", "GAMMA.txt", "gamma.txt", "notes.md", "delta"})
        WriteFile(dir / name, "");
    std::filesystem::create_directory(dir / "Folder.txt");
    const OutputFolder folder(dir.Folder());
    OutputFileNames names(folder, CodePage());
    EXPECT_EQ(names.Name(names.IdFor("beta")), "Beta.TXT");
    EXPECT_EQ(names.Name(names.IdFor("gamma")), "GAMMA.txt"); // sorted first
    EXPECT_EQ(names.Name(names.IdFor("notes")), "notes.txt"); // not a .txt: new
    EXPECT_EQ(names.Name(names.IdFor("DELTA")), "DELTA.txt");
    EXPECT_EQ(names.Name(names.IdFor("folder")), "Folder.txt");
}

// A file named with a double-byte character whose trail byte is a capital letter is no
// file for the character whose trail byte is the small one.
TEST(OutputFileNames, ExistingFileOfAnotherCharacterIsNotChosen) {
    for (const auto& [codePage, lead] : {std::pair{936, "\x81"}, std::pair{932, "\x83"}}) {
        TempDir dir;
        const std::string upper = std::string(lead) + "A.example";
        const std::string lower = std::string(lead) + "a.example";
        WriteFile(dir / (upper + ".txt"), "");
        WriteFile(dir / "B.example.txt", "");
        const OutputFolder folder(dir.Folder());
        OutputFileNames names(folder, CodePage(codePage));
        EXPECT_EQ(names.Name(names.IdFor(lower)), lower + ".txt") << codePage;
        EXPECT_EQ(names.Name(names.IdFor(upper)), upper + ".txt") << codePage;
        EXPECT_EQ(names.Name(names.IdFor("b.EXAMPLE")), "B.example.txt") << codePage;
        EXPECT_EQ(names.Count(), 3u) << codePage;
    }
}

// A byte that the lookup skipped would make two names one file. The hash reads names of 8
// to 32 bytes as four words, and XXH3 reads the others in ways that change with the length.
TEST(OutputFileNames, NamesDifferingInAnyOneByteAreTwoFiles) {
    TempDir dir;
    const OutputFolder folder(dir.Folder());
    OutputFileNames names(folder, CodePage());
    std::vector<std::size_t> lengths;
    for (std::size_t length = 1; length <= 48; ++length)
        lengths.push_back(length);
    lengths.insert(lengths.end(), {128, 129, 240, 241});
    for (const std::size_t length : lengths) {
        const std::string base(length, '0');
        const std::uint32_t baseId = names.IdFor(base);
        for (std::size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = '1';
            const std::uint32_t before = names.Count();
            const std::uint32_t id = names.IdFor(other);
            EXPECT_EQ(id, before) << "length " << length << ", byte " << at;
            EXPECT_EQ(names.IdFor(other), id);
        }
        EXPECT_EQ(names.IdFor(base), baseId);
    }
}

// The reference fold: ASCII letters that are characters of their own.
std::string FoldedByCharacter(std::string name, CodePage codePage) {
    for (std::size_t at = 0; at < name.size(); ++at) {
        if (codePage.IsLead(static_cast<unsigned char>(name[at])))
            ++at; // and its trail byte
        else if (name[at] >= 'A' && name[at] <= 'Z')
            name[at] = static_cast<char>(name[at] | 0x20);
    }
    return name;
}

// Against a plain map of folded names: names of 0 to 40 bytes of any byte (NUL, CR, bytes
// past ASCII, lead bytes), and a few names asked for in so many letter cases that the
// spellings kept reach their cap, all in one table that grows many times over; in a
// single-byte code page and in two double-byte ones.
TEST(OutputFileNames, AgreeWithAMapOfFoldedNames) {
    for (const int codePage : {0, 936, 932}) {
        SCOPED_TRACE("code page " + std::to_string(codePage));
        TempDir dir;
        const OutputFolder folder(dir.Folder());
        OutputFileNames names(folder, CodePage(codePage));
        std::map<std::string, std::uint32_t> ids;      // by folded name
        std::map<std::uint32_t, std::string> spelling; // the first one asked for
        std::mt19937 random(4040);
        // Each odd length is the one before with a NUL added: the same words, one more byte.
        std::vector<std::string> few;
        for (std::size_t length = 0; length <= 40; ++length) {
            few.push_back(length % 2
                              ? few.back() + '\0'
                              : std::string(length, 'q').replace(0, length / 2, length / 2, 'A'));
        }
        for (int i = 0; i < 60000; ++i) {
            std::string name;
            if (i % 3 == 0) {
                name = few[random() % few.size()];
                for (char& c : name)
                    c = static_cast<char>(random() % 2 ? c | 0x20 : c & ~0x20);
            } else {
                name.resize(random() % 41);
                const bool anyByte = i % 3 == 1;
                for (char& c : name) {
                    c = anyByte ? static_cast<char>(random())
                                : "aAzZ@`[{\0\r\x80.\x83"[random() % 13];
                }
            }
            const auto [it, added] = ids.emplace(FoldedByCharacter(name, CodePage(codePage)),
                                                 static_cast<std::uint32_t>(ids.size()));
            if (added)
                spelling[it->second] = name;
            const std::uint32_t id = names.IdFor(name);
            ASSERT_EQ(id, it->second) << "name " << i << ": " << testing::PrintToString(name);
            ASSERT_EQ(names.Name(id), spelling[id] + ".txt") << "name " << i;
        }
        EXPECT_EQ(names.Count(), ids.size());
    }
}

TEST(OutputFileNames, ManyNamesKeepTheirIds) {
    TempDir dir;
    const OutputFolder folder(dir.Folder());
    OutputFileNames names(folder, CodePage());
    for (int i = 0; i < 50000; ++i)
        ASSERT_EQ(names.IdFor("domain" + std::to_string(i) + ".example"),
                  static_cast<std::uint32_t>(i));
    for (int i = 0; i < 50000; i += 7)
        ASSERT_EQ(names.IdFor("DOMAIN" + std::to_string(i) + ".Example"),
                  static_cast<std::uint32_t>(i));
    EXPECT_EQ(names.Count(), 50000u);
}

// A spelling found once (for a line some lines ahead) answers and counts as its name
// would, however many spellings were added since: the table may have moved it meanwhile.
TEST(OutputFileNames, ASpellingFoundEarlierCountsWhereItsNameWould) {
    TempDir dir;
    const OutputFolder folder(dir.Folder());
    OutputFileNames names(folder, CodePage());
    const std::uint32_t x = names.IdFor("x.com");
    (void)names.IdFor("X.com");
    for (int added : {0, 1, 5000}) {
        SCOPED_TRACE(added);
        OutputFileNames::FoundSpelling lower;
        OutputFileNames::FoundSpelling upper;
        ASSERT_TRUE(names.Find("x.com", lower));
        ASSERT_TRUE(names.Find("X.com", upper));
        EXPECT_EQ(OutputFileNames::IdOf(upper), x);
        for (int i = 0; i < added; ++i)
            (void)names.IdFor("n" + std::to_string(added) + "-" + std::to_string(i) + ".com");
        EXPECT_EQ(names.IdFor(lower, "x.com"), x);
        EXPECT_EQ(names.IdFor(upper, "X.com"), x);
    }
    OutputFileNames::FoundSpelling none;
    EXPECT_FALSE(names.Find("y.com", none));
    // Each spelling asked for once at first and once a round since, under its own bytes.
    std::map<std::string, std::int64_t> counted;
    const std::vector<std::vector<Spelling>> byId = names.SpellingsById();
    for (const Spelling& spelling : byId[x])
        counted[spelling.bytes] = spelling.records;
    EXPECT_EQ(counted, (std::map<std::string, std::int64_t>{{"X.com", 4}, {"x.com", 4}}));
}

} // namespace
