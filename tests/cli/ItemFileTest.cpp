// Item files as editors on any system save them: BOMs, every line end, Ctrl-Z bytes;
// UTF-16 refused rather than read as single letters.
#include "cli/ItemFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

using namespace tarnwick;
using namespace tarnwick::test;

namespace {

struct ItemCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> items;
    std::string problem;
};

class Items : public testing::TestWithParam<ItemCase> {};

TEST_P(Items, AreCutAsAListOfItems) {
    const ItemCase& c = GetParam();
    FilterList list;
    EXPECT_EQ(ParseItems(c.bytes, list), c.problem);
    std::vector<std::string> items;
    for (int i = 0; i < list.GetSize(); ++i)
        items.push_back(list[i].Str());
    EXPECT_EQ(items, c.items);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Items,
    testing::Values(ItemCase{"Lf", "alpha\nbeta\n", {"alpha", "beta"}, ""},
                    ItemCase{"CrLf", "alpha\r\nbeta", {"alpha", "beta"}, ""},
                    ItemCase{"LoneCr", "alpha\rbeta\r", {"alpha", "beta"}, ""},
                    ItemCase{"Mixed", "a\r\n\r\nb\r\rc\n\nd", {"a", "b", "c", "d"}, ""},
                    ItemCase{"Utf8BomDropped",
                             "\xEF\xBB\xBF"
                             "alpha\nbeta",
                             {"alpha", "beta"},
                             ""},
                    ItemCase{"BomOnlyAtTheStart",
                             "a\n\xEF\xBB\xBF"
                             "b",
                             {"a", "\xEF\xBB\xBF"
                                   "b"},
                             ""},
                    ItemCase{"CtrlZIsAByte", "x\x1ay\nbeta\x1a", {"x\x1ay", "beta\x1a"}, ""},
                    ItemCase{"Empty", "", {}, ""}, ItemCase{"OnlyLineEnds", "\r\n\n\r", {}, ""},
                    ItemCase{"Utf16Le",
                             std::string("\xFF\xFE"
                                         "a\0\n\0",
                                         6),
                             {},
                             "is UTF-16 (it starts with a UTF-16 byte order mark)"},
                    ItemCase{"Utf16Be",
                             std::string("\xFE\xFF\0a\0\n", 6),
                             {},
                             "is UTF-16 (it starts with a UTF-16 byte order mark)"},
                    ItemCase{"Utf16WithoutBom",
                             std::string("a\0l\0\n\0", 6),
                             {},
                             "holds NUL bytes (UTF-16 or not text)"}),
    [](const testing::TestParamInfo<ItemCase>& p) { return p.param.name; });

// An item file is judged as it is read: a device that never ends is refused at its first
// NUL, and a file larger than any item list is refused at the limit, not read until the
// memory runs out.
TEST(ItemFile, EndlessOrHugeFilesAreRefusedWhileReading) {
    FilterList list;
    EXPECT_EQ(ReadItemFile("/dev/zero", list), "holds NUL bytes (UTF-16 or not text)");
    EXPECT_EQ(list.GetSize(), 0);

    TempDir dir;
    constexpr std::size_t kLimit = 1 << 20;
    const std::string items(kLimit, 'a');
    WriteFile(dir / "fits.txt", items);
    WriteFile(dir / "huge.txt", items + "\n");
    EXPECT_EQ(ReadItemFile((dir / "fits.txt").c_str(), list, kLimit), "");
    EXPECT_EQ(list.GetSize(), 1);
    EXPECT_EQ(ReadItemFile((dir / "huge.txt").c_str(), list, kLimit),
              "is larger than 1 MiB, more than any list of items");
    EXPECT_EQ(list.GetSize(), 1);
}

} // namespace
