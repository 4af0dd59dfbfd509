// The character walk written the slow way, the oracle for every faster search: from
// start (taken as a character start), a lead byte takes the byte after it into its
// character, and a match may begin only where a character begins.
#pragma once

#include "platform/CodePage.h"

#include <string_view>

namespace tarnwick::test {

inline int WalkFind(std::string_view text, std::string_view pattern, CodePage codePage,
                    int start = 0) {
    if (start < 0 || static_cast<std::size_t>(start) > text.size())
        return -1;
    for (std::size_t i = static_cast<std::size_t>(start); i <= text.size();) {
        if (i + pattern.size() <= text.size() && text.compare(i, pattern.size(), pattern) == 0)
            return static_cast<int>(i);
        if (i == text.size())
            break;
        i += codePage.IsLead(static_cast<unsigned char>(text[i])) ? 2 : 1;
    }
    return -1;
}

} // namespace tarnwick::test
