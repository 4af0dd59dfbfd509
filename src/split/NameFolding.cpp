#include "split/NameFolding.h"

#include "platform/CharacterWalk.h"

#include <unicode/uchar.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <cstring>

namespace tarnwick {
namespace {

// A byte that does not decode becomes a lone low surrogate, which no decoded text holds:
// the key keeps it apart from every character.
constexpr char16_t kEscapedByte = 0xDC00;

void EscapeUndecodable(const void*, UConverterToUnicodeArgs* args, const char* codeUnits,
                       int32_t length, UConverterCallbackReason reason, UErrorCode* error) {
    if (reason > UCNV_IRREGULAR)
        return; // reset, close, clone: nothing to write
    *error = U_ZERO_ERROR;
    for (int32_t i = 0; i < length; ++i) {
        const UChar escaped =
            static_cast<UChar>(kEscapedByte + static_cast<unsigned char>(codeUnits[i]));
        ucnv_cbToUWriteUChars(args, &escaped, 1, 0, error);
    }
}

char AsciiFolded(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Without a character set to decode by: ASCII letters that are characters of their own
// (a trail byte in 'A'..'Z' is half of another character).
std::string AsciiFoldedByCharacter(std::string_view name, CodePage codePage) {
    std::string folded(name);
    for (std::size_t at = 0; at < folded.size();) {
        const std::size_t next = NextCharacter(name, at, LastLeadByte::StandsAlone, codePage);
        if (next == at + 1)
            folded[at] = AsciiFolded(folded[at]);
        at = next;
    }
    return folded;
}

} // namespace

bool IsAscii(std::string_view text) {
    unsigned char any = 0;
    for (const char c : text)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

void NameFolding::CloseConverter::operator()(UConverter* converter) const {
    ucnv_close(converter);
}

NameFolding::NameFolding(CodePage codePage) : m_codePage(codePage) {}

// Opened when the first name beyond ASCII comes: a list of ASCII names never loads the
// converter's data.
void NameFolding::OpenConverter() {
    m_opened = true;
    if (m_codePage.Charset().empty())
        return;
    const std::string charset(m_codePage.Charset());
    UErrorCode error = U_ZERO_ERROR;
    m_converter.reset(ucnv_open(charset.c_str(), &error));
    if (U_FAILURE(error)) {
        m_converter.reset();
        return;
    }
    ucnv_setToUCallBack(m_converter.get(), EscapeUndecodable, nullptr, nullptr, nullptr, &error);
    if (U_FAILURE(error))
        m_converter.reset();
}

NameFolding::~NameFolding() = default;
NameFolding::NameFolding(NameFolding&&) noexcept = default;
NameFolding& NameFolding::operator=(NameFolding&&) noexcept = default;

std::string NameFolding::Key(std::string_view name) {
    if (IsAscii(name)) {
        std::string folded(name);
        for (char& c : folded)
            c = AsciiFolded(c);
        return folded;
    }
    if (!m_opened)
        OpenConverter();
    if (!m_converter)
        return AsciiFoldedByCharacter(name, m_codePage);
    // One byte gives at most one UTF-16 unit in the character sets of a locale; a
    // second try takes whatever ICU asks for.
    m_text.resize(name.size() + 1);
    UErrorCode error = U_BUFFER_OVERFLOW_ERROR;
    for (int attempt = 0; attempt < 2 && error == U_BUFFER_OVERFLOW_ERROR; ++attempt) {
        error = U_ZERO_ERROR;
        const int32_t length =
            ucnv_toUChars(m_converter.get(), m_text.data(), static_cast<int32_t>(m_text.size()),
                          name.data(), static_cast<int32_t>(name.size()), &error);
        m_text.resize(static_cast<std::size_t>(length) + (U_SUCCESS(error) ? 0 : 1));
    }
    if (U_FAILURE(error))
        return AsciiFoldedByCharacter(name, m_codePage);
    std::string key;
    key.reserve(name.size() + 8);
    for (std::size_t at = 0; at < m_text.size();) {
        UChar32 c;
        U16_NEXT_UNSAFE(m_text.data(), at, c);
        if (c >= kEscapedByte && c <= kEscapedByte + 0xFF) {
            key += '\xFF';
            key += static_cast<char>(c - kEscapedByte);
            continue;
        }
        c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
        char bytes[U8_MAX_LENGTH];
        std::size_t length = 0;
        U8_APPEND_UNSAFE(bytes, length, c);
        key.append(bytes, length);
    }
    return key;
}

} // namespace tarnwick
