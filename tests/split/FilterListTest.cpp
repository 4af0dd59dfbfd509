/*
 * Checks two steps of filtering a list: cutting a text into lines, and deciding whether a line
 * passes an include and an exclude list. Table rows run through parameterized tests with a default
 * CodePage, and two separate tests use code page 936, where a byte may be the second half of a
 * character.
 */
#include "split/FilterList.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

// Copies the items into standard strings so that EXPECT_EQ can compare whole lists, order
// included.
std::vector<std::string> Items(const CStringArray& array) {
    std::vector<std::string> items;
    for (const CString& item : array)
        items.push_back(item.Str());
    return items;
}

struct SplitCase {
    std::string text;
    bool keepEmpty;
    std::vector<std::string> items;
};

class SplitTextTable : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTextTable, CutsAtCrLfOnly) {
    const SplitCase& c = GetParam();
    CStringArray target;
    // No row expects this item, so SplitText must empty the target first, even when the text
    // yields nothing.
    target.Add("left over from before");
    const int count = SplitText(target, CString(c.text), "\r\n", c.keepEmpty, CodePage());
    EXPECT_EQ(Items(target), c.items);
    EXPECT_EQ(count, static_cast<int>(c.items.size()));
}

// Only the full pair cuts: "\r\r\n\n" leaves "\r" and "\n". With keepEmpty, "a\r\n" also gives the
// empty item after the last break, yet an empty text still gives none.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitTextTable,
    testing::Values(SplitCase{"", false, {}}, SplitCase{"\r\n", false, {}},
                    SplitCase{"alpha", false, {"alpha"}}, SplitCase{"alpha\r\n", false, {"alpha"}},
                    SplitCase{"\r\nalpha\r\n\r\nbeta\r\n", false, {"alpha", "beta"}},
                    SplitCase{" alpha \r\n\tbeta", false, {" alpha ", "\tbeta"}},
                    SplitCase{"a\rb\nc", false, {"a\rb\nc"}},
                    SplitCase{"\r\r\n\n", false, {"\r", "\n"}}, SplitCase{"", true, {}},
                    SplitCase{"a\r\n", true, {"a", ""}},
                    SplitCase{"a\r\n\r\nb", true, {"a", "", "b"}},
                    SplitCase{"\r\n", true, {"", ""}}));

TEST(SplitText, LeadByteHidesTheLineBreak) {
    CStringArray target;
    // In 936, 0x81 is a lead byte and takes the \r as its trail byte; the \n left over is no
    // separator, so one item remains.
    EXPECT_EQ(SplitText(target, CString("a\x81\r\nb"), "\r\n", false, CodePage(936)), 1);
    EXPECT_EQ(Items(target), std::vector<std::string>{"a\x81\r\nb"});
}

struct AcceptCase {
    std::vector<const char*> include;
    std::vector<const char*> exclude;
    const char* line;
    bool accepted;
};

class AcceptTable : public testing::TestWithParam<AcceptCase> {};

TEST_P(AcceptTable, AppliesIncludeThenExclude) {
    const AcceptCase& c = GetParam();
    FilterList include, exclude;
    for (const char* item : c.include)
        include.Add(item);
    for (const char* item : c.exclude)
        exclude.Add(item);
    EXPECT_EQ(IsLineAccepted(c.line, include, exclude, CodePage()), c.accepted) << c.line;
}

// Items match case-sensitively anywhere in the line, on either side of the @. One include hit is
// enough, an empty include list admits every line, and an exclude hit wins: "ab@c" has the wanted
// "a" but falls to "c". A single space counts as an item.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptTable,
    testing::Values(
        AcceptCase{{"alpha", "gamma"}, {}, "bob@alpha", true},
        AcceptCase{{"alpha", "gamma"}, {}, "ann@beta", false},
        AcceptCase{{"bob"}, {}, "bob@beta", true}, AcceptCase{{"bob"}, {}, "ann@bob", true},
        AcceptCase{{"bob"}, {}, "bobby@beta", true}, AcceptCase{{}, {"test"}, "test@alpha", false},
        AcceptCase{{}, {"test"}, "ann@contest", false}, AcceptCase{{}, {"test"}, "ann@alpha", true},
        AcceptCase{{"ALPHA"}, {}, "bob@alpha", false}, AcceptCase{{}, {" "}, "a b@c", false},
        AcceptCase{{}, {" "}, "ab@c", true}, AcceptCase{{" "}, {}, "a b@c", true},
        AcceptCase{{" "}, {}, "ab@c", false}, AcceptCase{{}, {}, "ab@c", true},
        AcceptCase{{"beta"}, {}, "beta.fan@alpha", true}, AcceptCase{{"a"}, {"c"}, "ab@c", false},
        AcceptCase{{"a"}, {"z"}, "ab@c", true}));

TEST(IsLineAccepted, ItemMayNotBeginOnATrailByte) {
    FilterList include, exclude;
    include.Add("A");
    const CodePage gbk(936);
    // The 0x41 here is the trail byte of 0x81, not the letter A; in the next line a second 0x41
    // stands alone and matches.
    EXPECT_FALSE(IsLineAccepted("x@\x81\x41", include, exclude, gbk));
    EXPECT_TRUE(IsLineAccepted("x@\x81\x41\x41", include, exclude, gbk));
}

} // namespace
