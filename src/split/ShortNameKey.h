// The key and hash a short output name (nearly every mail domain) is looked up by, read
// without a branch on the name's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwick {

inline constexpr std::size_t kShortName = 32;

struct ShortKey {
    std::uint64_t words[4] = {};
};

// Four words that together hold every byte of a name of up to kShortName bytes: for eight
// bytes or more, eight-byte words at 0, second, size - 8 - second and size - 8, where
// second leaves no gap between them (each next word starts at most eight bytes after the
// one before). Two names of one length are the same exactly when their words are.
inline ShortKey ShortKeyOf(std::string_view name) {
    const char* bytes = name.data();
    const std::size_t size = name.size();
    ShortKey key;
    if (size >= 8) {
        const std::size_t last = size - 8;
        const std::size_t second = ((size < 16 ? 16 : size) - 15) / 2;
        std::memcpy(&key.words[0], bytes, 8);
        std::memcpy(&key.words[1], bytes + second, 8);
        std::memcpy(&key.words[2], bytes + last - second, 8);
        std::memcpy(&key.words[3], bytes + last, 8);
    } else if (size >= 4) {
        std::uint32_t first = 0;
        std::uint32_t end = 0;
        std::memcpy(&first, bytes, 4);
        std::memcpy(&end, bytes + size - 4, 4);
        key.words[0] = first;
        key.words[1] = end;
    } else if (size > 0) {
        std::memcpy(&key.words[0], bytes, size);
    }
    return key;
}

// Folds the 128-bit product of a and b: every bit of each factor reaches both halves.
inline std::uint64_t MultiplyFold(std::uint64_t a, std::uint64_t b) {
    __extension__ using Wide = unsigned __int128;
    const Wide product = static_cast<Wide>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

// The words are paired in 128-bit products, as XXH3 does for inputs of this size, and the
// sum gets XXH3's final mix. A table takes its slot from the hash's low bits, and a plain
// 64-bit product's low bits depend on its factors' low bits only: without the fold, names
// differing only in the high bytes of their words (such as their last two bytes) would
// share one probe chain, and a list of many such names would take quadratic time.
inline std::uint64_t ShortHash(const ShortKey& key, std::size_t length) {
    std::uint64_t hash = length * 0x9E3779B185EBCA87ull;
    hash +=
        MultiplyFold(key.words[0] ^ 0xBE4BA423396CFEB8ull, key.words[1] ^ 0x1CAD21F72C81017Cull);
    hash +=
        MultiplyFold(key.words[2] ^ 0xDB979083E96DD4DEull, key.words[3] ^ 0x1F67B3B7A4A44072ull);
    hash ^= hash >> 37;
    hash *= 0x165667919E3779F9ull;
    return hash ^ (hash >> 32);
}

} // namespace tarnwick
