#include "platform/CString.h"
#include "platform/CodePage.h"
#include "support/WalkFind.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct FindCase {
    int codePage;
    std::string text;
    std::string pattern;
    int start;
    int expected;
};

class FindTest : public testing::TestWithParam<FindCase> {};

TEST_P(FindTest, FindsFirstMatchAtCharacterStart) {
    const FindCase& c = GetParam();
    EXPECT_EQ(CString(c.text).Find(c.pattern, CodePage(c.codePage), c.start), c.expected)
        << "text=" << testing::PrintToString(c.text) << " pattern=" << c.pattern;
}

INSTANTIATE_TEST_SUITE_P(
    Table, FindTest,
    testing::Values(
        // Start index rules and the empty pattern.
        FindCase{1252, "abc", "", 0, 0}, FindCase{1252, "abc", "", 3, 3},
        FindCase{1252, "abc", "", 4, -1}, FindCase{1252, "abc", "c", 3, -1},
        FindCase{1252, "abc", "c", 4, -1}, FindCase{1252, "abc", "c", -1, -1},
        FindCase{1252, "abc", "abcd", 0, -1}, FindCase{1252, "abcabc", "bc", 2, 4},
        FindCase{936, "abc", "", 1, 1}, FindCase{936, "abc", "abcd", 0, -1},
        // A byte 0x41 that is the second byte of a double-byte character is no match.
        FindCase{936, "\x81\x41\x41", "A", 0, 2}, FindCase{1252, "\x81\x41\x41", "A", 0, 1},
        FindCase{0, "\x81\x41\x41", "A", 0, 1},
        // A match may end inside a character.
        FindCase{936, "\x81\x41", "\x81", 0, 0},
        // The walk starts at the start index, whatever came before it.
        FindCase{936, "\x81\x41\x41", "A", 1, 1},
        // CR LF hidden behind a lead byte.
        FindCase{936, "a\x81\r\nb", "\r\n", 0, -1}, FindCase{1252, "a\x81\r\nb", "\r\n", 0, 2},
        // '@' as a trail byte in Shift-JIS (0x81 0x40 is a full-width space).
        FindCase{932, "\x81@x@y", "@", 0, 3}, FindCase{932, "\xA0@", "@", 0, 1},
        FindCase{949, "\xFE@@", "@", 0, 2}, FindCase{950, "\x80@", "@", 0, 1},
        // A lead byte as the last byte ends the walk.
        FindCase{936, "ab\x81", "\x81", 0, 2}, FindCase{936, "ab\x81", "b\x81", 0, 1}));

TEST(FindRandom, AgreesWithCharacterWalkInEveryCodePage) {
    std::mt19937 random(7);
    const std::string alphabet = "a@\r\n\x81\x41\xE0\xFE\x5C";
    for (const CodePage codePage :
         {CodePage(), CodePage(932), CodePage(936), CodePage(949), CodePage(950)}) {
        for (int round = 0; round < 3000; ++round) {
            std::string text, pattern;
            for (int n = static_cast<int>(random() % 12); n > 0; --n)
                text += alphabet[random() % alphabet.size()];
            for (int n = 1 + static_cast<int>(random() % 3); n > 0; --n)
                pattern += alphabet[random() % alphabet.size()];
            const int start = static_cast<int>(random() % (text.size() + 2)) - 1;
            ASSERT_EQ(FindInText(text, pattern, codePage, start),
                      WalkFind(text, pattern, codePage, start))
                << "cp " << codePage.Number() << " text " << testing::PrintToString(text);
        }
    }
}

// Mostly ASCII, as lists are: the search goes by bytes up to the first byte past ASCII and
// walks only from there, which must not change what it finds (trail bytes equal to the
// pattern's bytes, a lead byte right before a match, a start inside the ASCII run).
TEST(FindRandom, MostlyAsciiTextsAgreeWithCharacterWalk) {
    std::mt19937 random(27);
    const std::string ascii = "abc.@/\\x";
    const std::string high = "\x81\x95\xA1\xE0\xFC\xFE";
    for (const CodePage codePage :
         {CodePage(), CodePage(932), CodePage(936), CodePage(949), CodePage(950)}) {
        for (int round = 0; round < 4000; ++round) {
            std::string text;
            for (int n = static_cast<int>(random() % 70); n > 0; --n)
                text += random() % 12 == 0 ? high[random() % high.size()]
                                           : ascii[random() % ascii.size()];
            std::string pattern(1, ascii[random() % ascii.size()]);
            if (random() % 3 == 0)
                pattern +=
                    random() % 2 ? high[random() % high.size()] : ascii[random() % ascii.size()];
            const int start = static_cast<int>(random() % (text.size() + 1));
            ASSERT_EQ(FindInText(text, pattern, codePage, start),
                      WalkFind(text, pattern, codePage, start))
                << "cp " << codePage.Number() << " text " << testing::PrintToString(text)
                << " pattern " << testing::PrintToString(pattern) << " start " << start;
        }
    }
}

struct ReplaceCase {
    int codePage;
    std::string text, from, to, expected;
    int count;
};

class ReplaceTest : public testing::TestWithParam<ReplaceCase> {};

TEST_P(ReplaceTest, ReplacesLeftToRightWithoutRescan) {
    const ReplaceCase& c = GetParam();
    CString text(c.text);
    EXPECT_EQ(text.Replace(c.from, c.to, CodePage(c.codePage)), c.count);
    EXPECT_EQ(text.Str(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceTest,
    testing::Values(ReplaceCase{0, "alpha\r\nbeta", "\r\n", "#newline#", "alpha#newline#beta", 1},
                    ReplaceCase{0, "alpha\r\n", "\r\n", "#newline#", "alpha#newline#", 1},
                    ReplaceCase{0, "a#newline##newline#b", "#newline#", "\r\n", "a\r\n\r\nb", 2},
                    ReplaceCase{0, "aaa", "aa", "b", "ba", 1}, // no overlap
                    ReplaceCase{0, "ab", "a", "aa", "aab", 1}, // inserted text not searched
                    ReplaceCase{0, "x", "", "y", "x", 0},      // nothing to look for
                    ReplaceCase{936, "\x81\r\n\r\n", "\r\n", "|", "\x81\r\n|", 1},
                    ReplaceCase{1252, "\x81\r\n\r\n", "\r\n", "|", "\x81||", 2}));

TEST(CStringFormat, FormatsShortAndLongTexts) {
    EXPECT_EQ(CString::Format("%d/%d done", 5, 8).Str(), "5/8 done");
    const std::string path(500, 'p');
    EXPECT_EQ(CString::Format("Open file \"%s\" failed", path.c_str()).Str(),
              "Open file \"" + path + "\" failed");
}

TEST(CStringMid, ClipsToTheText) {
    const CString text("abcdef");
    EXPECT_EQ(text.Mid(2).Str(), "cdef");
    EXPECT_EQ(text.Mid(2, 2).Str(), "cd");
    EXPECT_EQ(text.Mid(4, 10).Str(), "ef");
    EXPECT_EQ(text.Mid(6).Str(), "");
    EXPECT_EQ(text.Left(3).Str(), "abc");
}

TEST(CodePage, ChosenFromTheCharacterSetName) {
    EXPECT_EQ(CodePageForCharset("SHIFT_JIS"), 932);
    EXPECT_EQ(CodePageForCharset("GBK"), 936);
    EXPECT_EQ(CodePageForCharset("GB18030"), 936);
    EXPECT_EQ(CodePageForCharset("GB2312"), 936);
    EXPECT_EQ(CodePageForCharset("EUC-KR"), 949);
    EXPECT_EQ(CodePageForCharset("BIG5"), 950);
    EXPECT_EQ(CodePageForCharset("UTF-8"), kSingleByteCodePage);
    EXPECT_EQ(CodePageForCharset("ISO-8859-1"), kSingleByteCodePage);
    EXPECT_EQ(CodePageForCharset("ANSI_X3.4-1968"), kSingleByteCodePage);
}

// Every byte of every code page against its lead-byte ranges, the edges included.
TEST(CodePage, LeadByteRanges) {
    struct Ranges {
        int codePage;
        std::vector<std::pair<int, int>> lead;
    };
    const Ranges table[] = {
        {932, {{0x81, 0x9F}, {0xE0, 0xFC}}},
        {936, {{0x81, 0xFE}}},
        {949, {{0x81, 0xFE}}},
        {950, {{0x81, 0xFE}}},
        {0, {}},
        {1252, {}},
        {65001, {}},
    };
    for (const Ranges& r : table) {
        const CodePage codePage(r.codePage);
        EXPECT_EQ(codePage.IsMultiByte(), !r.lead.empty()) << r.codePage;
        EXPECT_EQ(codePage.Number(), r.lead.empty() ? kSingleByteCodePage : r.codePage);
        for (int byte = 0; byte < 256; ++byte) {
            bool lead = false;
            for (const auto& [first, last] : r.lead)
                lead = lead || (byte >= first && byte <= last);
            EXPECT_EQ(codePage.IsLead(static_cast<unsigned char>(byte)), lead)
                << "cp " << r.codePage << " byte " << byte;
        }
    }
    EXPECT_FALSE(CodePage().IsMultiByte());
}

} // namespace
