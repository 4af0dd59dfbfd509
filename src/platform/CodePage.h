// The ANSI code page: which bytes start a two-byte character, and the character set's name
// for whatever must decode a text (output names fold letter case as Unicode text). A small
// value, made once and handed to whatever walks a text by characters. The process selects its own
// once at start from the locale's character set; a split job takes it with its request, so nothing
// on the per-line path asks a global.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace tarnwick {

// Code page numbers as the rest of the program knows them: 0 stands for any
// single-byte set and for UTF-8, where a plain byte search is already correct.
inline constexpr int kSingleByteCodePage = 0;

// The lead-byte tables, one per kind of code page, shared by every value of it.
namespace code_page_detail {

using LeadBytes = std::array<bool, 256>;

constexpr LeadBytes Leading(int first, int last, int first2 = 1, int last2 = 0) {
    LeadBytes lead{};
    for (int b = 0; b < 256; ++b)
        lead[static_cast<std::size_t>(b)] =
            (b >= first && b <= last) || (b >= first2 && b <= last2);
    return lead;
}

inline constexpr LeadBytes kNone{};
inline constexpr LeadBytes kShiftJis = Leading(0x81, 0x9F, 0xE0, 0xFC);
inline constexpr LeadBytes kFromX81ToXFE = Leading(0x81, 0xFE);

constexpr const LeadBytes& LeadBytesOf(int number) {
    switch (number) {
    case 932: // Shift-JIS
        return kShiftJis;
    case 936: // GBK / GB2312 / GB18030
    case 949: // UHC / EUC-KR
    case 950: // Big5
        return kFromX81ToXFE;
    default:
        return kNone;
    }
}

} // namespace code_page_detail

class CodePage {
public:
    // Single byte (and UTF-8): no lead bytes.
    constexpr CodePage() = default;
    // 932, 936, 949 or 950; any other number is single byte.
    explicit constexpr CodePage(int number)
        : m_number(&code_page_detail::LeadBytesOf(number) == &code_page_detail::kNone
                       ? kSingleByteCodePage
                       : number),
          m_lead(code_page_detail::LeadBytesOf(number).data()) {}

    // The code page of a character set as nl_langinfo names it ("KOI8-R", "GBK", ...),
    // which it keeps for decoding.
    static CodePage ForCharset(std::string_view charset);

    constexpr int Number() const { return m_number; }
    // True when the code page has lead bytes at all.
    constexpr bool IsMultiByte() const { return m_number != kSingleByteCodePage; }
    // True when the byte starts a two-byte character: one load from a table shared by all
    // values of the code page, cheap enough for every byte of a walk.
    constexpr bool IsLead(unsigned char byte) const { return m_lead[byte]; }
    // The character set's name, "" when the value was made from a number alone: then
    // nothing beyond ASCII is known of its characters.
    constexpr std::string_view Charset() const { return m_charset; }

    // The names compare by their bytes: the same text may stand at two addresses (a literal
    // in two units).
    friend constexpr bool operator==(const CodePage& a, const CodePage& b) {
        return a.m_number == b.m_number && a.m_lead == b.m_lead && a.Charset() == b.Charset();
    }

private:
    int m_number = kSingleByteCodePage;
    const bool* m_lead = code_page_detail::kNone.data();
    const char* m_charset = ""; // one shared copy per name (SharedCharsetName)
};

// Maps a character set name as nl_langinfo reports it ("GBK", "SJIS", "UTF-8", ...)
// to a code page number; unknown and single-byte sets give kSingleByteCodePage.
int CodePageForCharset(std::string_view charset);

// Calls setlocale(LC_ALL, "") and selects the process's code page from the locale's
// character set (nl_langinfo(CODESET)). Returns the code page selected.
CodePage SelectAnsiCodePageFromLocale();

// Selects the process's code page directly: for start-up and tests, before a worker runs.
void SetAnsiCodePage(CodePage codePage);

// The process's code page, as selected at start. For a front end filling a split request
// and for the settings file; the split job and its parts take the request's.
CodePage AnsiCodePage();

} // namespace tarnwick
