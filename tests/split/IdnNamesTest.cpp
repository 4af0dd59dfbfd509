// International domain names: every spelling of one name maps to one file name in the form
// asked for, names the mapping refuses are refused, and a file an earlier run made in the
// other form is the one appended to.
#include "platform/OutputFolder.h"
#include "split/IdnMapping.h"
#include "split/RecordWriter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <optional>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

const std::string kUnicode = "m\xC3\xBCnchen.de";
const std::string kAce = "xn--mnchen-3ya.de";
const std::string kSpellings[] = {
    "m\xC3\xBCnchen.de",
    "M\xC3\x9CNCHEN.DE",
    "xn--mnchen-3ya.de",
    "XN--MNCHEN-3YA.DE",
    "m\xC3\xBCnchen.de.", // the root
    "m\xC3\xBCnchen\xE3\x80\x82"
    "de",                 // an ideographic full stop
    "mu\xCC\x88nchen.de", // u and a combining diaeresis: NFC makes it one letter
};

TEST(IdnNames, EverySpellingGivesTheNameInTheFormAsked) {
    for (const auto& [form, expected] :
         {std::pair{IdnForm::Unicode, kUnicode}, std::pair{IdnForm::Ace, kAce}}) {
        IdnMapping mapping(form, CodePage::ForCharset("UTF-8"));
        for (const std::string& spelling : kSpellings) {
            const std::optional<std::string> name = mapping.NameOf(spelling);
            ASSERT_TRUE(name) << spelling;
            EXPECT_EQ(*name, expected) << spelling;
        }
        // Non-transitional: sharp s stays itself.
        EXPECT_EQ(*mapping.NameOf("stra\xC3\x9F"
                                  "e.de"),
                  form == IdnForm::Ace ? "xn--strae-oqa.de"
                                       : "stra\xC3\x9F"
                                         "e.de");
    }
}

TEST(IdnNames, RefusedNames) {
    const std::string refused[] = {
        "xn--zz.de",                  // bad punycode
        "ab--c.de",                   // hyphens in the third and fourth places
        std::string(64, 'a') + ".de", // a label over 63 bytes
        "-a.de",                      // a label starting with a hyphen
        ".",                          // nothing but the root
        "a\xFF.de",                   // not UTF-8
        "a\xEF\xBC\x8F"
        "b.de", // a full-width solidus maps to '/'
    };
    for (const IdnForm form : {IdnForm::Unicode, IdnForm::Ace}) {
        IdnMapping mapping(form, CodePage::ForCharset("UTF-8"));
        for (const std::string& domain : refused)
            EXPECT_FALSE(mapping.NameOf(domain)) << domain;
        EXPECT_TRUE(mapping.NameOf(std::string(63, 'a') + ".de"));
    }
}

// Unicode names are made in the locale's character set; one it cannot hold keeps its ACE
// form, and that is counted once per name.
TEST(IdnNames, UnicodeFormInTheCharacterSet) {
    IdnMapping koi8(IdnForm::Unicode, CodePage::ForCharset("KOI8-R"));
    // "yandex.rf" in capitals, KOI8-R
    EXPECT_EQ(*koi8.NameOf("\xF1\xEE\xE4\xE5\xEB\xF3.\xF2\xE6"),
              "\xD1\xCE\xC4\xC5\xCB\xD3.\xD2\xC6");
    EXPECT_EQ(*koi8.NameOf("xn--d1acpjx3f.xn--p1ai"), "\xD1\xCE\xC4\xC5\xCB\xD3.\xD2\xC6");
    EXPECT_EQ(koi8.Fallback().names, 0);

    IdnMapping latin1(IdnForm::Unicode, CodePage::ForCharset("ISO-8859-1"));
    EXPECT_EQ(*latin1.NameOf("M\xDCNCHEN.DE"), "m\xFCnchen.de");
    EXPECT_EQ(*latin1.NameOf("xn--d1acpjx3f.xn--p1ai"), "xn--d1acpjx3f.xn--p1ai");
    EXPECT_EQ(*latin1.NameOf("XN--D1ACPJX3F.xn--p1ai"), "xn--d1acpjx3f.xn--p1ai");
    EXPECT_EQ(*latin1.NameOf("xn--d1acpjx3f.xn--p1ai"), "xn--d1acpjx3f.xn--p1ai");
    EXPECT_EQ(latin1.Fallback().names, 3); // each time a name could not be held
    EXPECT_EQ(latin1.Fallback().first, "xn--d1acpjx3f.xn--p1ai");
    EXPECT_EQ(latin1.Fallback().charset, "ISO-8859-1");
}

// A file an earlier run named in the other form (or in another case) takes the records.
TEST(IdnNames, ExistingFileInTheOtherFormIsAppendedTo) {
    struct Row {
        IdnForm form;
        std::string existing;
    };
    for (const Row& row :
         {Row{IdnForm::Unicode, kAce}, Row{IdnForm::Ace, kUnicode},
          Row{IdnForm::Ace, "M\xC3\x9CNCHEN.DE"}, Row{IdnForm::Unicode, "XN--MNCHEN-3YA.DE"}}) {
        SCOPED_TRACE(row.existing);
        TempDir dir;
        WriteFile(dir / (row.existing + ".txt"), "0\n");
        const CodePage utf8 = CodePage::ForCharset("UTF-8");
        const OutputFolder folder(dir.Folder());
        PerRecordWriter writer(folder, "\n", utf8, row.form);
        for (const std::string& spelling : kSpellings)
            ASSERT_TRUE(writer.Write(spelling, "1"));
        EXPECT_EQ(ReadFolder(dir.Folder()),
                  (Files{{row.existing + ".txt", "0\n1\n1\n1\n1\n1\n1\n1\n"}}));
    }
}

// The writers take domains: every spelling goes to the file of the form asked for, and
// the refused ones are counted, not written; so is a refused name a file already has.
TEST(IdnNames, WritersMapDomainsAndCountTheRefused) {
    for (const auto& [form, name] :
         {std::pair{IdnForm::Unicode, kUnicode}, std::pair{IdnForm::Ace, kAce}}) {
        SCOPED_TRACE(name);
        TempDir dir;
        WriteFile(dir / "ab--c.de.txt", "");
        const OutputFolder folder(dir.Folder());
        PerRecordWriter writer(folder, "\n", CodePage::ForCharset("UTF-8"), form);
        for (const std::string& spelling : kSpellings)
            ASSERT_TRUE(writer.Write(spelling, "1"));
        for (const char* refused : {"xn--zz.de", "ab--c.de", "xn--zz.de"})
            ASSERT_TRUE(writer.Write(refused, "2"));
        EXPECT_EQ(writer.RefusedDomains(), 3);
        EXPECT_EQ(writer.LostRecords(), 0);
        EXPECT_EQ(ReadFolder(dir.Folder()),
                  (Files{{"ab--c.de.txt", ""}, {name + ".txt", "1\n1\n1\n1\n1\n1\n1\n"}}));
        const std::vector<WrittenFile> files = writer.WrittenFiles();
        ASSERT_EQ(files.size(), 1u);
        EXPECT_EQ(files[0].spellings.size(), std::size(kSpellings)); // as the list spelled them
    }
}

} // namespace
