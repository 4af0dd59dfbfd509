// CString: the program's byte string. Lengths and indexes are in bytes; searches
// walk by characters of the code page the caller says the text is in (see CodePage.h).
#pragma once

#include "platform/CodePage.h"

#include <compare>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick {

// The search every text operation relies on: the index of the first occurrence of
// pattern in text at or after start, or -1. A negative start, or one past the end,
// gives -1; an empty pattern is found at start. In a double-byte code page a match
// may begin only at a character start, found by walking from start.
int FindInText(std::string_view text, std::string_view pattern, CodePage codePage, int start = 0);

class CString {
public:
    CString() = default;
    CString(const char* text) : m_bytes(text ? text : "") {}
    CString(const char* bytes, std::size_t length) : m_bytes(bytes, length) {}
    explicit CString(std::string_view bytes) : m_bytes(bytes) {}
    explicit CString(std::string bytes) : m_bytes(std::move(bytes)) {}

    int GetLength() const { return static_cast<int>(m_bytes.size()); }
    std::size_t Size() const { return m_bytes.size(); }
    bool IsEmpty() const { return m_bytes.empty(); }
    void Empty() { m_bytes.clear(); }
    char GetAt(int index) const { return m_bytes[static_cast<std::size_t>(index)]; }

    // Replaces the contents, keeping the allocation where it fits.
    void Assign(const char* bytes, std::size_t length) { m_bytes.assign(bytes, length); }

    int Find(std::string_view pattern, CodePage codePage, int start = 0) const {
        return FindInText(m_bytes, pattern, codePage, start);
    }
    int Find(const CString& pattern, CodePage codePage, int start = 0) const {
        return FindInText(m_bytes, pattern.View(), codePage, start);
    }
    int Find(const char* pattern, CodePage codePage, int start = 0) const {
        return FindInText(m_bytes, pattern, codePage, start);
    }

    // Bytes from start to the end, or count bytes from start; clipped to the text.
    CString Mid(int start) const;
    CString Mid(int start, int count) const;
    CString Left(int count) const { return Mid(0, count); }

    // Replaces every occurrence of from by to, left to right, without overlap; the
    // search goes on behind each inserted text. Returns the number of replacements.
    int Replace(std::string_view from, std::string_view to, CodePage codePage);

    // printf-style formatting into a new string.
    [[gnu::format(printf, 1, 2)]] static CString Format(const char* format, ...);

    std::string_view View() const { return m_bytes; }
    const std::string& Str() const { return m_bytes; }
    const char* GetString() const { return m_bytes.c_str(); }

    CString& operator+=(const CString& other) {
        m_bytes += other.m_bytes;
        return *this;
    }
    CString& operator+=(std::string_view other) {
        m_bytes += other;
        return *this;
    }
    CString& operator+=(const char* other) { return *this += std::string_view(other); }
    friend CString operator+(CString left, const CString& right) { return left += right; }
    friend CString operator+(CString left, const char* right) {
        return left += std::string_view(right);
    }
    friend bool operator==(const CString&, const CString&) = default;
    friend std::strong_ordering operator<=>(const CString&, const CString&) = default;

private:
    std::string m_bytes;
};

} // namespace tarnwick
