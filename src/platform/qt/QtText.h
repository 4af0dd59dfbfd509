// The one place where the program's byte strings meet Qt's UTF-16 texts. Every text inside
// the program is a byte string in the ANSI code page of the locale the program started in;
// widgets hold QString. Conversion happens here and nowhere else, and reversibly.
#pragma once

#include "platform/CString.h"

#include <QString>

#include <string_view>

namespace tarnwick {

// Records the character set of the program's byte strings, as nl_langinfo(CODESET) named it
// when the code page was chosen. Call once at start, before Qt switches the C library to a
// UTF-8 character type and before any worker runs. Without a call, UTF-8 is assumed.
void SelectTextCharset(std::string_view charset);

// The character set in force ("UTF-8" for UTF-8 and plain ASCII locales).
std::string_view TextCharset();

// Bytes in the program's character set to a widget text. A byte that does not decode (or whose
// character would not come back as the same bytes) becomes the lone surrogate U+DC00 plus the
// byte, which the widgets keep and FromQString turns back into that byte: every byte string
// comes back from the widgets unchanged.
QString ToQString(std::string_view bytes);
inline QString ToQString(const CString& text) {
    return ToQString(text.View());
}

// A widget text to bytes in the program's character set; the escapes of ToQString become their
// bytes again, and a character the set cannot hold (or any other lone surrogate) becomes '?',
// as the original platform's default character did.
CString FromQString(const QString& text);

} // namespace tarnwick
