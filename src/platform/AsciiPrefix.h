// How far a text is plain ASCII. Before its first byte of 0x80 or above no code page has
// a lead byte, so every byte there is a character of its own: a byte search finds there
// exactly what a walk by characters would, and any position up to that byte is a
// character start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarnwick {

// The offset of text's first byte of 0x80 or above; text.size() when there is none.
inline std::size_t AsciiPrefixLength(std::string_view text) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080u;
    const char* const bytes = text.data();
    std::size_t at = 0;
    // Eight bytes a step: a mailing list is mostly ASCII, and a line a few dozen bytes.
    for (; at + 16 <= text.size(); at += 16) {
        std::uint64_t first;
        std::uint64_t second;
        std::memcpy(&first, bytes + at, 8);
        std::memcpy(&second, bytes + at + 8, 8);
        if ((first | second) & kHighBits)
            break;
    }
    for (; at < text.size(); ++at) {
        if (static_cast<unsigned char>(bytes[at]) >= 0x80)
            return at;
    }
    return text.size();
}

} // namespace tarnwick
