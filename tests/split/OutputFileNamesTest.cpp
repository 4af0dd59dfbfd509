// Output names: ASCII letters fold, nothing else does, and a file already in the folder
// keeps its spelling.
#include "OutputFileNames.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct NameCase {
    std::string a;
    std::string b;
    bool same;
};

class NameFolding : public testing::TestWithParam<NameCase> {};

TEST_P(NameFolding, OneFileExactlyWhenOnlyAsciiLetterCaseDiffers) {
    const NameCase& c = GetParam();
    TempDir dir;
    OutputFileNames names(dir.Folder());
    const std::uint32_t a = names.IdFor(c.a);
    const std::uint32_t b = names.IdFor(c.b);
    EXPECT_EQ(a == b, c.same) << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b);
    EXPECT_EQ(names.Path(a), dir.Folder() + c.a + ".txt"); // the first spelling wins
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
                    // Around the length kept inside a lookup slot, differing behind it.
                    NameCase{std::string(40, 'a') + "B", std::string(40, 'a') + "b", true},
                    NameCase{std::string(40, 'a') + "b", std::string(40, 'a') + "c", false},
                    NameCase{std::string(39, 'a') + "b", std::string(39, 'a') + "c", false},
                    NameCase{Long(Long("mixed")), Long(Long("mixes")), false}));

TEST(OutputFileNames, ExistingFilesKeepTheirSpelling) {
    TempDir dir;
    for (const char* name : {"Beta.TXT", "GAMMA.txt", "gamma.txt", "notes.md", "delta"})
        WriteFile(dir / name, "");
    std::filesystem::create_directory(dir / "Folder.txt");
    OutputFileNames names(dir.Folder());
    EXPECT_EQ(names.Path(names.IdFor("beta")), dir / "Beta.TXT");
    EXPECT_EQ(names.Path(names.IdFor("gamma")), dir / "GAMMA.txt"); // sorted first
    EXPECT_EQ(names.Path(names.IdFor("notes")), dir / "notes.txt"); // not a .txt: new
    EXPECT_EQ(names.Path(names.IdFor("DELTA")), dir / "DELTA.txt");
    EXPECT_EQ(names.Name(names.IdFor("folder")), "Folder.txt");
}

// Spellings are looked up by words read at offsets that depend on the length: a byte no
// word covered would make two names one file.
TEST(OutputFileNames, NamesDifferingInAnyOneByteAreTwoFiles) {
    TempDir dir;
    OutputFileNames names(dir.Folder());
    for (std::size_t length = 1; length <= 48; ++length) {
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

TEST(OutputFileNames, ManyNamesKeepTheirIds) {
    TempDir dir;
    OutputFileNames names(dir.Folder());
    for (int i = 0; i < 50000; ++i)
        ASSERT_EQ(names.IdFor("domain" + std::to_string(i) + ".example"),
                  static_cast<std::uint32_t>(i));
    for (int i = 0; i < 50000; i += 7)
        ASSERT_EQ(names.IdFor("DOMAIN" + std::to_string(i) + ".Example"),
                  static_cast<std::uint32_t>(i));
    EXPECT_EQ(names.Count(), 50000u);
}

} // namespace
