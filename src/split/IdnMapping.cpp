#include "split/IdnMapping.h"

#include "split/NameFolding.h"

#include <idn2.h>
#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <cstdlib>

namespace tarnwick {
namespace {

constexpr int kIdnFlags = IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT;

bool IsUtf8Name(std::string_view charset) {
    std::string name;
    for (const char c : charset) {
        if (c != '-' && c != '_')
            name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    return name.empty() || name == "UTF8";
}

struct Idn2Text {
    char* text = nullptr;
    ~Idn2Text() { idn2_free(text); }
};

} // namespace

void IdnMapping::Converter::operator()(UConverter* converter) const {
    ucnv_close(converter);
}

IdnMapping::IdnMapping(IdnForm form, CodePage codePage)
    : m_form(form), m_utf8(IsUtf8Name(codePage.Charset())) {
    m_fallback.charset = codePage.Charset();
    if (m_utf8)
        return;
    UErrorCode error = U_ZERO_ERROR;
    const std::string charset(codePage.Charset());
    m_converter.reset(ucnv_open(charset.c_str(), &error));
    // A byte that does not decode, or a character the set cannot hold, is an error here:
    // such a domain cannot be mapped, such a name cannot be made.
    if (U_SUCCESS(error))
        ucnv_setToUCallBack(m_converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                            &error);
    if (U_SUCCESS(error))
        ucnv_setFromUCallBack(m_converter.get(), UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr,
                              nullptr, &error);
    if (U_FAILURE(error))
        m_converter.reset(); // only ASCII domains can then be mapped
}

IdnMapping::~IdnMapping() = default;

std::optional<std::string> IdnMapping::ToUtf8(std::string_view text) {
    if (m_utf8 || IsAscii(text))
        return std::string(text);
    if (!m_converter)
        return std::nullopt;
    std::u16string wide(text.size() + 1, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    const int32_t length =
        ucnv_toUChars(m_converter.get(), wide.data(), static_cast<int32_t>(wide.size()),
                      text.data(), static_cast<int32_t>(text.size()), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    std::string utf8(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t bytes = 0;
    u_strToUTF8(utf8.data(), static_cast<int32_t>(utf8.size()), &bytes, wide.data(), length,
                &error);
    if (U_FAILURE(error))
        return std::nullopt;
    utf8.resize(static_cast<std::size_t>(bytes));
    return utf8;
}

std::optional<std::string> IdnMapping::FromUtf8(std::string_view utf8) {
    if (m_utf8 || IsAscii(utf8))
        return std::string(utf8);
    if (!m_converter)
        return std::nullopt;
    std::u16string wide(utf8.size() + 1, u'\0');
    UErrorCode error = U_ZERO_ERROR;
    int32_t length = 0;
    u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &length, utf8.data(),
                  static_cast<int32_t>(utf8.size()), &error);
    if (U_FAILURE(error))
        return std::nullopt;
    std::string text(static_cast<std::size_t>(length) * 4 + 1, '\0');
    const int32_t bytes =
        ucnv_fromUChars(m_converter.get(), text.data(), static_cast<int32_t>(text.size()),
                        wide.data(), length, &error);
    if (U_FAILURE(error))
        return std::nullopt;
    text.resize(static_cast<std::size_t>(bytes));
    return text;
}

std::optional<std::string> IdnMapping::AceOf(std::string_view name) {
    const std::optional<std::string> utf8 = ToUtf8(name);
    if (!utf8)
        return std::nullopt;
    Idn2Text ace;
    if (idn2_to_ascii_8z(utf8->c_str(), &ace.text, kIdnFlags) != IDN2_OK || !ace.text)
        return std::nullopt;
    std::string result(ace.text);
    // The root is no part of the name a file gets.
    if (!result.empty() && result.back() == '.')
        result.pop_back();
    // Nothing left, or a full-width solidus mapped to one: no file can have that name.
    if (result.empty() || result.find_first_of("/\\") != std::string::npos ||
        result.find('\0') != std::string::npos)
        return std::nullopt;
    return result;
}

std::optional<std::string> IdnMapping::NameOf(std::string_view domain) {
    // A NUL would end the name early for the mapping: such a domain is refused.
    if (domain.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::optional<std::string> ace = AceOf(domain);
    if (!ace || m_form == IdnForm::Ace || ace->find("xn--") == std::string::npos)
        return ace;
    Idn2Text unicode;
    if (idn2_to_unicode_8z8z(ace->c_str(), &unicode.text, 0) != IDN2_OK || !unicode.text)
        return ace;
    if (std::optional<std::string> name = FromUtf8(unicode.text))
        return name;
    // The locale's character set cannot hold the name: it keeps its ACE form.
    if (m_fallback.names++ == 0)
        m_fallback.first = *ace;
    return ace;
}

} // namespace tarnwick
