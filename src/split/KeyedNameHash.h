// The hash output names are looked up by: XXH3 under a key drawn for each instance. The
// names come from the list, and nobody can make a list of names that share one place in a
// table without knowing the key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
// Inlined from its header: the hash runs for every record.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace tarnwick {

class KeyedNameHash {
public:
    using is_transparent = void; // a std::string_view is looked up without a copy
    using is_avalanching = void; // every bit of the name reaches every bit of the hash

    KeyedNameHash(); // draws the key

    std::size_t operator()(std::string_view name) const {
        const std::size_t size = name.size();
        if (size < 8 || size > 32)
            return XXH3_64bits_withSeed(name.data(), size, m_key);
        // Nearly every mail domain. XXH3 takes another path for each range of lengths, and
        // the domains of a list straddle them, so that branch would be guessed wrong about
        // every other time: four words that together hold every byte (each next one starts
        // at most eight bytes after the one before) give it one size, and the key the length.
        const char* bytes = name.data();
        const std::size_t last = size - 8;
        const std::size_t second = ((size < 16 ? 16 : size) - 15) / 2;
        const std::uint64_t words[4] = {Word(bytes), Word(bytes + second),
                                        Word(bytes + last - second), Word(bytes + last)};
        return XXH3_64bits_withSeed(words, sizeof words, m_key + size);
    }

private:
    static std::uint64_t Word(const char* at) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        return word;
    }

    std::uint64_t m_key;
};

} // namespace tarnwick
