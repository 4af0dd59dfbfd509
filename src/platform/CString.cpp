/*
 * Searches, cuts, replaces and formats byte strings. Replace takes its hits from FindInText, which
 * tries a byte search first and walks by characters only where a hit might be a trail byte. Mid
 * and Format leave existing strings alone and build new ones.
 */
#include "platform/CString.h"

#include "platform/AsciiPrefix.h"
#include "platform/CharacterWalk.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace tarnwick {

int FindInText(std::string_view text, std::string_view pattern, CodePage codePage, int start) {
    if (start < 0 || static_cast<std::size_t>(start) > text.size())
        return -1;
    if (pattern.empty())
        return start;
    const std::size_t from = static_cast<std::size_t>(start);
    // Also keeps an empty text's null data pointer away from memchr.
    if (pattern.size() > text.size() - from)
        return -1;

    if (!codePage.IsMultiByte()) {
        if (pattern.size() == 1) {
            const void* hit = std::memchr(text.data() + from, pattern[0], text.size() - from);
            return hit ? static_cast<int>(static_cast<const char*>(hit) - text.data()) : -1;
        }
        const std::size_t at = text.find(pattern, from);
        return at == std::string_view::npos ? -1 : static_cast<int>(at);
    }

    // Up to the first byte past ASCII every position is a character start: a match that
    // begins there is found by bytes. The walk takes over only from that byte on.
    const std::size_t plain = from + AsciiPrefixLength(text.substr(from));
    const std::size_t byBytes = text.find(pattern, from);
    if (byBytes == std::string_view::npos)
        return -1;
    if (byBytes <= plain)
        return static_cast<int>(byBytes);

    // Walk character starts; a lead byte takes the byte after it into its character.
    const std::size_t last = text.size() - pattern.size();
    // In Shift-JIS the bytes 83 5C 5C hold the first 5C as a trail byte: a search for 5C hits
    // index 1 by bytes, but the walk steps from 0 to 2 and returns 2.
    std::size_t i = plain;
    while (i <= last) {
        if (text[i] == pattern[0] && text.compare(i, pattern.size(), pattern) == 0)
            return static_cast<int>(i);
        i = NextCharacter(text, i, LastLeadByte::StandsAlone, codePage);
    }
    return -1;
}

CString CString::Mid(int start) const {
    return Mid(start, GetLength() - start);
}

CString CString::Mid(int start, int count) const {
    if (start < 0)
        start = 0;
    // substr throws for a start past the end, and a negative count would turn into a huge one, so
    // both stop here.
    if (count < 0 || start >= GetLength())
        return {};
    return CString(std::string_view(m_bytes).substr(static_cast<std::size_t>(start),
                                                    static_cast<std::size_t>(count)));
}

int CString::Replace(std::string_view from, std::string_view to, CodePage codePage) {
    if (from.empty())
        return 0;
    int count = 0;
    int pos = 0;
    int hit = FindInText(m_bytes, from, codePage, 0);
    if (hit < 0)
        return 0;
    std::string out;
    out.reserve(m_bytes.size());
    while (hit >= 0) {
        out.append(m_bytes, static_cast<std::size_t>(pos), static_cast<std::size_t>(hit - pos));
        out.append(to);
        // Going on behind the match in the old text rules out overlap: replacing aa by b in aaa
        // gives ba and a count of 1.
        pos = hit + static_cast<int>(from.size());
        ++count;
        hit = FindInText(m_bytes, from, codePage, pos);
    }
    out.append(m_bytes, static_cast<std::size_t>(pos));
    // from and to may view this string's own bytes, as m_bytes stays unchanged up to this point.
    m_bytes = std::move(out);
    return count;
}

CString CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    // The first vsnprintf uses up args, so the second pass needs a copy of its own.
    va_copy(copy, args);
    char small[128];
    const int needed = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    CString result;
    if (needed < 0) {
        va_end(copy);
        return result;
    }
    if (static_cast<std::size_t>(needed) < sizeof small) {
        result.m_bytes.assign(small, static_cast<std::size_t>(needed));
    } else {
        // vsnprintf counts the terminator in the size it is given, so a text of 128 bytes needs
        // 129 here; the extra byte is cut off afterwards.
        result.m_bytes.resize(static_cast<std::size_t>(needed) + 1);
        std::vsnprintf(result.m_bytes.data(), result.m_bytes.size(), format, copy);
        result.m_bytes.resize(static_cast<std::size_t>(needed));
    }
    va_end(copy);
    return result;
}

} // namespace tarnwick
