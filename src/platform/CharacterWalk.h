// The one step of every walk through a text by characters of the ANSI code page: a lead
// byte takes the byte after it into its character, any other byte is a character alone.
// Callers differ only in what a lead byte in the last position means, so they say it, and
// hand in the code page the text is in.
#pragma once

#include "platform/CodePage.h"

#include <cstddef>
#include <string_view>

namespace tarnwick {

// What a lead byte at the very end of a text is.
enum class LastLeadByte {
    // A character of its own: the walk ends exactly at the text's end.
    StandsAlone,
    // The first half of a character that lacks its trail byte: the step goes one past the
    // text's end, so a walk that ends beyond the size tells the text ends inside a character.
    ReachesPastTheEnd,
};

// Where the character after the one that starts at text[at] starts (at < text.size()).
inline std::size_t NextCharacter(std::string_view text, std::size_t at, LastLeadByte rule,
                                 CodePage codePage) {
    const std::size_t next = at + (codePage.IsLead(static_cast<unsigned char>(text[at])) ? 2 : 1);
    if (rule == LastLeadByte::StandsAlone && next > text.size())
        return text.size();
    return next;
}

} // namespace tarnwick
