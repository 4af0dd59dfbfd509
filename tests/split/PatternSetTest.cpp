// The multi-pattern search against the reference it replaces: IsLineAccepted, one
// FindInText per item. Random lines and items over a small alphabet rich in lead bytes,
// in every code page, so matches that begin on a second byte turn up often.
#include "split/FilterList.h"

#include <gtest/gtest.h>

#include <random>

using namespace tarnwick;

namespace {

const int kCodePages[] = {0, 932, 936, 949, 950};

// Lead bytes of every double-byte code page here (0x81, 0x95, 0xE0, 0xFC), bytes that
// lead only in some (0xFD, 0xFE), and ASCII bytes that also occur as second bytes.
const std::string kAlphabet = "\x81\x95\xE0\xFC\xFD\xFE"
                              "A\\@a.b\r";

std::string RandomText(std::mt19937& random, std::size_t maxLength,
                       const std::string& alphabet = kAlphabet) {
    std::string text(random() % (maxLength + 1), ' ');
    for (char& c : text)
        c = alphabet[random() % alphabet.size()];
    return text;
}

FilterList RandomItems(std::mt19937& random, std::size_t count, std::size_t maxLength,
                       std::size_t minLength = 1) {
    FilterList items;
    while (items.GetSize() < static_cast<int>(count)) {
        std::string item = RandomText(random, maxLength);
        if (item.size() >= minLength)
            items.Add(CString(item));
    }
    return items;
}

// A line that holds an item now and then, anywhere, also straddling a character.
std::string RandomLine(std::mt19937& random, const FilterList& items, std::size_t maxLength) {
    std::string line = RandomText(random, maxLength);
    if (!items.IsEmpty() && random() % 3 == 0) {
        const std::string item = items[static_cast<int>(random() % items.GetSize())].Str();
        line.insert(random() % (line.size() + 1), item);
    }
    return line;
}

void ExpectSameAsReference(std::mt19937& random, const FilterList& items, int lines,
                           std::size_t maxLineLength, CodePage codePage) {
    const FilterList none;
    const LineFilter include(items, none, codePage);
    const LineFilter exclude(none, items, codePage);
    const PatternSet set(items, codePage);
    for (int i = 0; i < lines; ++i) {
        const std::string line = RandomLine(random, items, maxLineLength);
        const bool found = !IsLineAccepted(line, none, items, codePage);
        ASSERT_EQ(set.FoundIn(line), found)
            << "cp " << codePage.Number() << " line " << testing::PrintToString(line);
        ASSERT_EQ(include.Accepts(line), IsLineAccepted(line, items, none, codePage));
        ASSERT_EQ(exclude.Accepts(line), !found);
    }
}

TEST(PatternSet, AgreesWithTheReferenceOnRandomLinesInEveryCodePage) {
    std::mt19937 random(20240601);
    for (const int codePage : kCodePages) {
        for (int round = 0; round < 300; ++round) {
            // Two rounds in three all items are long enough for the prefix table, of four
            // bytes or of eight.
            const FilterList items =
                round % 3 == 1   ? RandomItems(random, 1 + random() % 12, 4 + random() % 4, 4)
                : round % 3 == 2 ? RandomItems(random, 1 + random() % 12, 8 + random() % 6, 8)
                                 : RandomItems(random, 1 + random() % 12, 1 + random() % 5);
            ExpectSameAsReference(random, items, 40, 40, CodePage(codePage));
        }
    }
}

// Items longer than the start history the scan keeps fall back to a walk from the start.
TEST(PatternSet, AgreesOnLongItemsAndLines) {
    std::mt19937 random(7);
    for (const int codePage : kCodePages) {
        for (int round = 0; round < 40; ++round) {
            FilterList items = RandomItems(random, 1 + random() % 4, 90);
            // Long runs of one letter make long items that really occur.
            items.Add(CString(std::string(65 + random() % 10, 'A')));
            ExpectSameAsReference(random, items, 60, 300, CodePage(codePage));
        }
    }
}

// Enough states that only the shallow ones get full rows: the rest run on edges and
// failure links, and must agree all the same.
TEST(PatternSet, AgreesBeyondTheFullRows) {
    std::mt19937 random(11);
    std::string letters;
    for (char c = 'a'; c <= 'z'; ++c)
        letters += c;
    letters += "0123456789.-@"
               "\x81\x95\xE0";
    FilterList items;
    while (items.GetSize() < 6000) {
        const std::string item = RandomText(random, 14, letters);
        if (item.size() >= 6)
            items.Add(CString(item));
    }
    for (const CodePage codePage : {CodePage(), CodePage(936)}) {
        const FilterList none;
        const PatternSet set(items, codePage);
        for (int i = 0; i < 300; ++i) {
            std::string line = RandomText(random, 60, letters);
            if (i % 2 == 0) {
                // Half of an item and then some: deep states that fail late.
                const std::string item = items[static_cast<int>(random() % 6000)].Str();
                line.insert(random() % (line.size() + 1), item.substr(0, item.size() - 1));
            }
            if (i % 5 == 0)
                line += items[static_cast<int>(random() % 6000)].Str();
            ASSERT_EQ(set.FoundIn(line), !IsLineAccepted(line, none, items, codePage))
                << "cp " << codePage.Number() << " line " << testing::PrintToString(line);
        }
    }
}

struct SetCase {
    int codePage;
    std::vector<std::string> items;
    std::string text;
    bool found;
};

class PatternSetTable : public testing::TestWithParam<SetCase> {};

TEST_P(PatternSetTable, FindsWhatFindInTextFinds) {
    const SetCase& c = GetParam();
    FilterList items;
    for (const std::string& item : c.items)
        items.Add(CString(item));
    EXPECT_EQ(PatternSet(items, CodePage(c.codePage)).FoundIn(c.text), c.found)
        << testing::PrintToString(c.text);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PatternSetTable,
    testing::Values(SetCase{0, {}, "anything", false},
                    SetCase{0, {""}, "", true}, // an empty item is found everywhere
                    SetCase{0, {"abc"}, "ab", false},
                    SetCase{0, {"bcd", "abce"}, "abcd", true}, // found after a failed branch
                    SetCase{0, {"he", "she", "his", "hers"}, "ushers", true},
                    SetCase{0, {"ALPHA"}, "bob@alpha", false}, SetCase{0, {"A"}, "\x81\x41", true},
                    SetCase{936, {"A"}, "\x81\x41", false}, // second byte of a character
                    SetCase{936, {"A"}, "\x81\x41\x41", true},
                    SetCase{936, {"\x81"}, "\x81\x41", true},          // may end inside one
                    SetCase{936, {"\x41\x81"}, "\x81\x41\x81", false}, // starts on a trail
                    SetCase{936, {"\x41\x81", "\x81"}, "\x81\x41\x81", true},
                    SetCase{932, {"\x5C"}, "a@\x95\x5C", false},
                    SetCase{932, {"\x5C"}, "a@\xA0\x5C", true}, // 0xA0 leads nothing in 932
                    SetCase{936, {"\xFE"}, "ab\xFE", true},     // a lead byte that ends the text
                    // Items of eight bytes or more: the search starts where their first
                    // eight bytes first occur.
                    SetCase{0, {"abcdefgh"}, "abcdefgh", true},
                    SetCase{0, {"abcdefgh"}, "abcdefg", false},
                    SetCase{0, {"abcdefgh"}, "xyabcdefgh", true},
                    SetCase{0, {"abcdefghij"}, "xabcdefghi", false}, // its start, not all of it
                    SetCase{0, {"aaaaaaaab"}, "aaaaaaaaaab", true},  // begins after the first hit
                    SetCase{0, {"xxabcdefgh", "abcdefgZ"}, "xxabcdefgZ", true},
                    SetCase{0, {"abcdefgh", "wxyz"}, "..wxyz", true}, // four bytes, one short item
                    SetCase{0, {"ABCDEFGH"}, "abcdefgh", false},
                    SetCase{936,
                            {"A\x81"
                             "AAAAAA"},
                            "\x81"
                            "A\x81"
                            "AAAAAA",
                            false}, // on a trail
                    SetCase{936,
                            {"A\x81"
                             "AAAAAA"},
                            "\x81"
                            "A\x81"
                            "AAAAAAzA\x81"
                            "AAAAAA",
                            true},
                    SetCase{932, {"\x95\\abcdefg"}, "a\x95\x95\\abcdefg", false},
                    SetCase{932, {"\x95\\abcdefg"}, "a\x95\\abcdefg", true}));

} // namespace
