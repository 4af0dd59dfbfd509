#include "QtText.h"

#include <QByteArray>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <iconv.h>
#include <string>

namespace tarnwick {
namespace {

// Set once at start, before any other thread exists.
std::string g_charset = "UTF-8";

bool IsUtf8Name(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower == "utf-8" || lower == "utf8";
}

// The C/POSIX locale names plain ASCII; file names and lists there are UTF-8 in practice,
// and Qt itself switches such a process to UTF-8.
bool IsAsciiName(std::string_view name) {
    return name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII";
}

bool IsAscii(std::string_view bytes) {
    return std::all_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Converts with iconv; a sequence that does not convert is replaced by `replacement` (in the
// target set) and skipped by `skip(input)` bytes. Returns false when iconv cannot be opened.
bool Convert(const char* from, const char* to, std::string_view input, std::string& output,
             std::string_view replacement, std::size_t (*skip)(std::string_view)) {
    iconv_t cd = ::iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    output.clear();
    std::string buffer(4 * input.size() + 16, '\0');
    char* in = const_cast<char*>(input.data());
    std::size_t inLeft = input.size();
    while (inLeft > 0) {
        char* out = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t rc = ::iconv(cd, &in, &inLeft, &out, &outLeft);
        output.append(buffer.data(), buffer.size() - outLeft);
        if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // Invalid or incomplete sequence: stand in for it and go on behind it.
            output += replacement;
            const std::size_t step = std::min(inLeft, skip(std::string_view(in, inLeft)));
            in += step;
            inLeft -= step;
            ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    ::iconv_close(cd);
    return true;
}

std::size_t SkipOneByte(std::string_view) {
    return 1;
}

// One UTF-8 encoded character, however long its encoding.
std::size_t SkipUtf8Character(std::string_view text) {
    std::size_t length = 1;
    while (length < text.size() && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

} // namespace

void SelectTextCharset(std::string_view charset) {
    g_charset = charset.empty() || IsAsciiName(charset) || IsUtf8Name(charset)
                    ? std::string("UTF-8")
                    : std::string(charset);
}

std::string_view TextCharset() {
    return g_charset;
}

QString ToQString(std::string_view bytes) {
    if (g_charset == "UTF-8" || IsAscii(bytes))
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    std::string utf8;
    if (!Convert(g_charset.c_str(), "UTF-8", bytes, utf8, "\xEF\xBF\xBD", SkipOneByte))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    return QString::fromStdString(utf8);
}

CString FromQString(const QString& text) {
    const QByteArray utf8 = text.toUtf8();
    const std::string_view bytes(utf8.constData(), static_cast<std::size_t>(utf8.size()));
    if (g_charset == "UTF-8" || IsAscii(bytes))
        return CString(bytes);
    std::string converted;
    if (!Convert("UTF-8", g_charset.c_str(), bytes, converted, "?", SkipUtf8Character))
        return CString(bytes);
    return CString(std::move(converted));
}

} // namespace tarnwick
