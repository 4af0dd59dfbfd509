// Output names fold letter case for every letter of the code page's character set: a table
// of spellings per character set decides one file or two, through the names table and
// through both writers (the dialog's per-record one and the gathering one); a file an
// earlier run named in one spelling gets every spelling that folds to it.
#include "platform/OutputFolder.h"
#include "split/GatheringRecordWriter.h"
#include "split/OutputFileNames.h"
#include "split/RecordWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct SpellingCase {
    const char* charset;
    std::string a;
    std::string b;
    bool same;
    const char* why;
};

void PrintTo(const SpellingCase& c, std::ostream* out) {
    *out << c.charset << " " << testing::PrintToString(c.a) << " " << testing::PrintToString(c.b)
         << " (" << c.why << ")";
}

const SpellingCase kSpellings[] = {
    {"UTF-8", "M\xC3\x9CNCHEN.de", "m\xC3\xBCnchen.de", true, "Latin letters past ASCII"},
    {"UTF-8", "\xCE\xA9mega.gr", "\xCF\x89mega.gr", true, "Greek"},
    {"UTF-8", "\xD0\xAF\xD0\x9D\xD0\x94.\xD1\x80\xD1\x84",
     "\xD1\x8F\xD0\xBD\xD0\xB4.\xD1\x80\xD1\x84", true, "Cyrillic"},
    {"UTF-8", "\xE2\x84\xAAom.de", "kom.de", true, "the Kelvin sign folds to k"},
    {"UTF-8", "\xEF\xBC\xA1.de", "\xEF\xBD\x81.de", true, "full-width letters fold to full-width"},
    {"UTF-8", "\xEF\xBC\xA1.de", "a.de", false, "but not to ASCII"},
    {"UTF-8",
     "stra\xC3\x9F"
     "e.de",
     "strasse.de", false, "no full folding"},
    {"UTF-8", "\xC4\xB0.de", "i.de", false, "no Turkic rule"},
    {"UTF-8", "\xC3\xA9.de", "e.de", false, "an accent is not a case"},
    {"UTF-8", "A\xFF.de", "a\xFF.de", true, "ASCII around a byte that does not decode"},
    {"UTF-8", "a\xFF.de", "a\xFE.de", false, "bytes that do not decode compare as bytes"},
    {"UTF-8", "\xC3.de", "\xE3.de", false, "a cut sequence is its bytes"},
    {"UTF-8", "\xED\xA0\x80.de", "\xED\xB0\x80.de", false, "encoded surrogates are bytes"},
    {"ISO-8859-1", "\xC4.de", "\xE4.de", true, "A and a with diaeresis"},
    {"ISO-8859-1", "\xD7.de", "\xF7.de", false, "multiplication and division signs"},
    {"ISO-8859-1", "\xDF.de", "ss.de", false, "sharp s"},
    {"KOI8-R", "\xE1.ru", "\xC1.ru", true, "Cyrillic A"},
    {"KOI8-R", "\xF7.ru", "\xD7.ru", true, "Cyrillic Ve, where Latin-1 has signs"},
    {"KOI8-R", "\xFF.ru", "\xDF.ru", true, "hard sign, where Latin-1 has y and sharp s"},
    {"KOI8-R", "\xB3.ru", "\xA3.ru", true, "Io"},
    {"KOI8-R", "\xC4.ru", "\xE4.ru", true, "De, where Latin-1 has A with diaeresis"},
    {"KOI8-R", "\x80.ru", "\xA0.ru", false, "box drawing"},
    {"GBK", "\x81\x41.cn", "\x81\x61.cn", false, "trail bytes that look like A and a"},
    {"GBK", "\xA3\xC1.cn", "\xA3\xE1.cn", true, "full-width A"},
    {"GBK", "\xA6\xB8.cn", "\xA6\xD8.cn", true, "Greek Omega"},
    {"GBK", "\xA7\xA1.cn", "\xA7\xD1.cn", true, "Cyrillic A"},
    {"GBK",
     "\xFF"
     "A.cn",
     "\xFF"
     "a.cn",
     true, "ASCII after a byte that does not decode"},
    {"GBK", "A\x81", "a\x81", true, "a lead byte at the end"},
    {"SHIFT_JIS", "\x83\x41.jp", "\x83\x61.jp", false, "trail bytes that look like A and a"},
    {"SHIFT_JIS", "\x82\x60.jp", "\x82\x81.jp", true, "full-width A"},
    {"SHIFT_JIS", "\x83\x9F.jp", "\x83\xBF.jp", true, "Greek Alpha"},
    {"SHIFT_JIS", "\x84\x40.jp", "\x84\x70.jp", true, "Cyrillic A"},
    {"SHIFT_JIS", "\xB1.jp", "\xB2.jp", false, "half-width katakana"},
    {"SHIFT_JIS", "A\x81", "a\x81", true, "a lead byte at the end"},
};

class LetterCase : public testing::TestWithParam<SpellingCase> {};

TEST_P(LetterCase, NamesTable) {
    const SpellingCase& c = GetParam();
    TempDir dir;
    const OutputFolder folder(dir.Folder());
    OutputFileNames names(folder, CodePage::ForCharset(c.charset));
    const std::uint32_t a = names.IdFor(c.a);
    EXPECT_EQ(names.IdFor(c.b) == a, c.same);
    EXPECT_EQ(names.Name(a), c.a + ".txt"); // the first spelling names the file
}

// The dialog writes per record, the command line may gather: one file or two either way.
TEST_P(LetterCase, BothWriters) {
    const SpellingCase& c = GetParam();
    const CodePage codePage = CodePage::ForCharset(c.charset);
    for (const bool gathering : {false, true}) {
        SCOPED_TRACE(gathering ? "gathering" : "per record");
        TempDir dir;
        const OutputFolder folder(dir.Folder());
        std::unique_ptr<RecordWriter> writer;
        if (gathering)
            writer = std::make_unique<GatheringRecordWriter>(folder, "\r\n", codePage);
        else
            writer = std::make_unique<PerRecordWriter>(folder, "\r\n", codePage);
        ASSERT_TRUE(writer->Write(c.a, "1"));
        ASSERT_TRUE(writer->Write(c.b, "2"));
        ASSERT_TRUE(writer->Finish());
        const Files files = ReadFolder(dir.Folder());
        if (c.same)
            EXPECT_EQ(files, (Files{{c.a + ".txt", "1\r\n2\r\n"}}));
        else
            EXPECT_EQ(files, (Files{{c.a + ".txt", "1\r\n"}, {c.b + ".txt", "2\r\n"}}));
    }
}

// A later run finds the file an earlier one made, in whichever spelling it comes.
TEST_P(LetterCase, FileOfAnEarlierRun) {
    const SpellingCase& c = GetParam();
    TempDir dir;
    WriteFile(dir / (c.a + ".txt"), "0\r\n");
    const OutputFolder folder(dir.Folder());
    PerRecordWriter writer(folder, "\r\n", CodePage::ForCharset(c.charset));
    ASSERT_TRUE(writer.Write(c.b, "2"));
    const Files files = ReadFolder(dir.Folder());
    if (c.same)
        EXPECT_EQ(files, (Files{{c.a + ".txt", "0\r\n2\r\n"}}));
    else
        EXPECT_EQ(files.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, LetterCase, testing::ValuesIn(kSpellings));

// Every spelling that folds to an earlier run's file goes to it, and so do the file's
// own spellings in any case; the summary's spellings count each.
TEST(LetterCaseFiles, EarlierFileTakesEverySpelling) {
    TempDir dir;
    WriteFile(dir / "\xD0\xAF\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81.\xD1\x80\xD1\x84.txt", "");
    const OutputFolder folder(dir.Folder());
    PerRecordWriter writer(folder, "\n", CodePage::ForCharset("UTF-8"));
    const std::string spellings[] = {
        "\xD1\x8F\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81.\xD1\x80\xD1\x84",
        "\xD0\xAF\xD0\x9D\xD0\x94\xD0\x95\xD0\x9A\xD0\xA1.\xD0\xA0\xD0\xA4",
        "\xD0\xAF\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81.\xD1\x80\xD1\x84",
        "\xD1\x8F\xD0\xBD\xD0\xB4\xD0\xB5\xD0\xBA\xD1\x81.\xD1\x80\xD1\x84",
    };
    for (const std::string& spelling : spellings)
        ASSERT_TRUE(writer.Write(spelling, "x"));
    EXPECT_EQ(ListFolder(dir.Folder()).size(), 1u);
    const std::vector<WrittenFile> files = writer.WrittenFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].records, 4);
    ASSERT_EQ(files[0].spellings.size(), 3u);
    EXPECT_EQ(files[0].spellings[0].bytes, spellings[0]); // most records first
    EXPECT_EQ(files[0].spellings[0].records, 2);
}

// Without a character set's name, as in a value made from a number, only ASCII letters
// fold: nothing is guessed about the bytes past it.
TEST(LetterCaseFiles, UnknownCharacterSetFoldsAsciiOnly) {
    TempDir dir;
    const OutputFolder folder(dir.Folder());
    OutputFileNames names(folder, CodePage());
    EXPECT_NE(names.IdFor("M\xC3\x9CNCHEN.de"), names.IdFor("m\xC3\xBCnchen.de"));
    EXPECT_EQ(names.IdFor("M\xC3\x9CNCHEN.de"), names.IdFor("m\xC3\x9Cnchen.de"));
}

} // namespace
