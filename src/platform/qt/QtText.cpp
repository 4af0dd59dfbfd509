#include "platform/qt/QtText.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <iconv.h>
#include <string>

namespace tarnwick {
namespace {

// Set once at start, before any other thread exists.
std::string g_charset = "UTF-8";

// The widgets' side of every conversion: QString's own units, in the machine's byte order.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// The longest character of the sets in use (UTF-8 and GB18030 take four bytes).
constexpr std::size_t kMaxCharacterBytes = 4;

// A byte the set cannot decode goes into the widgets as the lone low surrogate U+DC00 plus the
// byte. Decoded text never holds a lone surrogate, so it can only stand for that byte.
constexpr char16_t kEscapeBase = 0xDC00;

bool IsHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool IsLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}
bool IsEscape(char16_t unit) {
    return unit >= kEscapeBase && unit <= kEscapeBase + 0xFF;
}
char16_t Escape(char byte) {
    return static_cast<char16_t>(kEscapeBase + static_cast<unsigned char>(byte));
}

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

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(::iconv_open(to, from)) {}
    ~Converter() {
        if (IsOpen())
            ::iconv_close(m_cd);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool IsOpen() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    struct Run {
        std::size_t consumed = 0; // bytes of the input converted
        bool incomplete = false;  // stopped at a character cut off by the input's end
    };

    // Converts from the start of input until it ends or a sequence does not convert, and
    // appends the result; the state is reset after, so the next run starts afresh.
    template <typename Out> Run Convert(std::string_view input, Out& output) {
        char* in = const_cast<char*>(input.data());
        std::size_t inLeft = input.size();
        Run run;
        for (;;) {
            const std::size_t rc = ::iconv(m_cd, &in, &inLeft, &m_out, &m_outLeft);
            Take(output);
            if (rc == static_cast<std::size_t>(-1) && errno == E2BIG)
                continue;
            run.incomplete = rc == static_cast<std::size_t>(-1) && errno == EINVAL;
            break;
        }
        // A set that holds a character back (to join it with the next) gives it out here.
        ::iconv(m_cd, nullptr, nullptr, &m_out, &m_outLeft);
        Take(output);
        run.consumed = input.size() - inLeft;
        return run;
    }

private:
    template <typename Out> void Take(Out& output) {
        using Unit = typename Out::value_type;
        const std::size_t bytes = sizeof(m_buffer) - m_outLeft;
        const auto* units = reinterpret_cast<const Unit*>(m_buffer);
        output.append(units, units + bytes / sizeof(Unit));
        m_out = m_buffer;
        m_outLeft = sizeof(m_buffer);
    }

    iconv_t m_cd;
    alignas(char16_t) char m_buffer[4096];
    char* m_out = m_buffer;
    std::size_t m_outLeft = sizeof(m_buffer);
};

// Bytes to widget units; a byte that does not decode is escaped and the decoding goes on
// behind it.
std::u16string Decode(Converter& decoder, std::string_view bytes) {
    std::u16string text;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        pos += decoder.Convert(bytes.substr(pos), text).consumed;
        if (pos < bytes.size())
            text.push_back(Escape(bytes[pos++]));
    }
    return text;
}

// Widget units to bytes: escapes become their bytes again, a character the set cannot hold
// (or a surrogate that is neither half of a pair nor an escape) becomes '?'.
std::string Encode(Converter& encoder, std::u16string_view text) {
    std::string bytes;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // The characters up to the next lone surrogate go to the converter in one piece.
        std::size_t end = pos;
        while (end < text.size()) {
            if (IsHighSurrogate(text[end]) && end + 1 < text.size() &&
                IsLowSurrogate(text[end + 1]))
                end += 2;
            else if (IsHighSurrogate(text[end]) || IsLowSurrogate(text[end]))
                break;
            else
                ++end;
        }
        while (pos < end) {
            const std::string_view run(reinterpret_cast<const char*>(text.data() + pos),
                                       (end - pos) * sizeof(char16_t));
            pos += encoder.Convert(run, bytes).consumed / sizeof(char16_t);
            if (pos < end) {
                bytes += '?';
                pos += IsHighSurrogate(text[pos]) ? 2 : 1;
            }
        }
        if (pos < text.size()) {
            bytes += IsEscape(text[pos]) ? static_cast<char>(text[pos] - kEscapeBase) : '?';
            ++pos;
        }
    }
    return bytes;
}

// For a set where some characters have two spellings (the second comes back as the first),
// or where neighbours join: every character is kept only when it comes back as its own
// bytes, otherwise its first byte is escaped.
std::u16string DecodeCharacterByCharacter(Converter& decoder, Converter& encoder,
                                          std::string_view bytes) {
    std::u16string text;
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        std::u16string character;
        std::size_t length = 0;
        for (std::size_t n = 1; n <= kMaxCharacterBytes && pos + n <= bytes.size(); ++n) {
            character.clear();
            const Converter::Run run = decoder.Convert(bytes.substr(pos, n), character);
            if (run.consumed == n) {
                length = n;
                break;
            }
            if (!run.incomplete)
                break;
        }
        if (length > 0 && Encode(encoder, character) == bytes.substr(pos, length)) {
            text += character;
            pos += length;
        } else {
            text.push_back(Escape(bytes[pos++]));
        }
    }
    return text;
}

// The last resorts: every byte above ASCII escaped, or every byte.
std::u16string EscapeBytes(std::string_view bytes, bool keepAscii) {
    std::u16string text;
    for (char byte : bytes)
        text.push_back(keepAscii && static_cast<unsigned char>(byte) < 0x80
                           ? static_cast<char16_t>(byte)
                           : Escape(byte));
    return text;
}

// Without a converter only ASCII and escapes have a meaning.
std::string EncodeAsciiAndEscapes(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        if (unit < 0x80)
            bytes += static_cast<char>(unit);
        else if (IsEscape(unit))
            bytes += static_cast<char>(unit - kEscapeBase);
        else
            bytes += '?';
    }
    return bytes;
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
    if (IsAscii(bytes))
        return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    Converter decoder(kUtf16, g_charset.c_str());
    Converter encoder(g_charset.c_str(), kUtf16);
    std::u16string text;
    if (!decoder.IsOpen() || !encoder.IsOpen()) {
        text = EscapeBytes(bytes, true);
    } else {
        // Checked as a whole: the way back must give the same bytes.
        text = Decode(decoder, bytes);
        if (Encode(encoder, text) != bytes)
            text = DecodeCharacterByCharacter(decoder, encoder, bytes);
        if (Encode(encoder, text) != bytes)
            text = EscapeBytes(bytes, true);
        if (Encode(encoder, text) != bytes)
            text = EscapeBytes(bytes, false);
    }
    return QString(reinterpret_cast<const QChar*>(text.data()),
                   static_cast<qsizetype>(text.size()));
}

CString FromQString(const QString& text) {
    const std::u16string_view units(reinterpret_cast<const char16_t*>(text.utf16()),
                                    static_cast<std::size_t>(text.size()));
    if (std::all_of(units.begin(), units.end(), [](char16_t unit) { return unit < 0x80; }))
        return CString(text.toLatin1().toStdString());
    Converter encoder(g_charset.c_str(), kUtf16);
    if (!encoder.IsOpen())
        return CString(EncodeAsciiAndEscapes(units));
    return CString(Encode(encoder, units));
}

} // namespace tarnwick
