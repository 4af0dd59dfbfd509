// The text of an INI file as the profile functions see it: lines that open a section
// ("[name]"), key lines ("key=value"), and every other line (comments starting with ';'
// or '#', blank lines, anything else), which is carried along byte for byte. Lines end in
// LF or CR LF; a CR at the very end of the text is taken for a CR LF cut short. Works on
// whole texts so the file handling stays apart and the format can be fuzzed alone.
#pragma once

#include "platform/CodePage.h"

#include <optional>
#include <string>
#include <string_view>

namespace tarnwick {

// Whether two section or key names match: ASCII letters without regard to case, every
// other byte exactly; a double-byte character of the code page is compared whole, so a
// trail byte that looks like a letter is never folded.
bool IniNamesEqual(std::string_view a, std::string_view b, CodePage codePage);

// Names that can be written and found again: not empty, no blank at either end, no CR or
// LF. A section line's name runs to its last ']', so a section name may hold ']' but must
// not end in half a double-byte character (the closing ']' would become its second byte).
// A key holds no '=' and does not start with '[', ';' or '#' (it would read back as a
// section or a comment).
bool IsStorableSectionName(std::string_view name, CodePage codePage);
bool IsStorableKeyName(std::string_view name);

// The value of key in the first section named section, from the first key line of that
// name; nullopt when the section or the key is missing. A present key with nothing
// after '=' gives the empty string.
std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key, CodePage codePage);

// The text with key set to value: the value of a present key is replaced on its own line
// (the line's part up to '=' and its line end stay), a missing key is added behind the
// last key of its section, a missing section is added at the end. Every other byte stays.
// New lines end like the text's first line (CR LF when it has no line end yet). Section
// and key must be storable names.
std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value, CodePage codePage);

// How a value is held on its line. Blanks around a value are not part of it when read,
// and one pair of matching quotes around it is dropped, so a value with a blank at either
// end, or one that is itself quoted, is written inside double quotes. A lone CR or LF
// would end the line, so CR, LF and the escape byte DLE (0x10) are written as DLE 'r',
// DLE 'n' and DLE DLE. "#newline#" and every other byte stay as they are.
std::string EncodeIniValue(std::string_view value);
std::string DecodeIniValue(std::string_view stored);

} // namespace tarnwick
