// The name hash is keyed per instance: names made to share one place in a table under one
// key spread out under another.
#include "split/KeyedNameHash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

// 120 names of one length that all take slot 0 of a 512-slot table under hash, as one
// who knew the hash would make them.
std::vector<std::string> NamesInSlotZero(const KeyedNameHash& hash, std::size_t length) {
    std::vector<std::string> names;
    for (std::uint64_t i = 0; names.size() < 120; ++i) {
        std::string name(length, 'x');
        char digits[17];
        std::snprintf(digits, sizeof digits, "%08llx", static_cast<unsigned long long>(i));
        name.replace(length - 8, 8, digits);
        if ((hash(name) & (512 - 1)) == 0)
            names.push_back(name);
    }
    return names;
}

TEST(KeyedNameHash, NamesMadeToCollideUnderOneKeySpreadUnderAnother) {
    const KeyedNameHash made;
    const KeyedNameHash other;
    // Lengths the hash reads in different ways.
    for (const std::size_t length : {8, 12, 16, 24, 40, 100, 200, 300}) {
        std::set<std::size_t> slots;
        for (const std::string& name : NamesInSlotZero(made, length)) {
            EXPECT_NE(other(name), made(name)) << name;
            slots.insert(other(name) & (512 - 1));
        }
        // 120 names over 512 slots at random fill about 107 of them.
        EXPECT_GT(slots.size(), 90u) << "length " << length;
    }
}

// A byte that did not reach the hash would make all names differing only there share one
// place in every table.
TEST(KeyedNameHash, EveryByteOfANameChangesItsHash) {
    const KeyedNameHash hash;
    for (std::size_t length = 1; length <= 48; ++length) {
        for (std::size_t at = 0; at < length; ++at) {
            std::string name(length, 'm');
            std::set<std::size_t> hashes;
            for (int value = 0; value < 256; ++value) {
                name[at] = static_cast<char>(value);
                hashes.insert(hash(name));
            }
            EXPECT_EQ(hashes.size(), 256u) << "length " << length << ", byte " << at;
        }
    }
}

TEST(KeyedNameHash, OneInstanceHashesAStringAndItsViewAlike) {
    const KeyedNameHash hash;
    const std::string name = "Example.COM";
    EXPECT_EQ(hash(name), hash(std::string_view(name)));
    EXPECT_EQ(hash(name), hash(std::string("Example.COM")));
}

} // namespace
