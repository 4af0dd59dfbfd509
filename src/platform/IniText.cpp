#include "platform/IniText.h"

#include "platform/CharacterWalk.h"

#include <vector>

namespace tarnwick {
namespace {

constexpr char kEscape = '\x10'; // DLE: never a lead or trail byte of any code page we use

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The last ']' of a section line, so a name may hold ']' itself (an executable copied as
// "Tarnwick[1]"). ']' can be the trail byte of a double-byte character: only one that
// starts a character counts.
std::size_t FindClosingBracket(std::string_view line, CodePage codePage) {
    std::size_t found = std::string_view::npos;
    for (std::size_t i = 0; i < line.size();
         i = NextCharacter(line, i, LastLeadByte::StandsAlone, codePage)) {
        if (line[i] == ']')
            found = i;
    }
    return found;
}

enum class LineKind { Section, Key, Other };

struct Line {
    std::size_t begin = 0;      // first byte of the line
    std::size_t contentEnd = 0; // first byte of the line end (or the end of the text)
    std::size_t end = 0;        // first byte of the next line
    LineKind kind = LineKind::Other;
    std::string_view name;      // section or key name, trimmed
    std::size_t valueBegin = 0; // key lines: first byte behind '='
};

Line ParseLine(std::string_view text, std::size_t begin, CodePage codePage) {
    Line line;
    line.begin = begin;
    const std::size_t lf = text.find('\n', begin);
    // A CR at the very end of the text is a CR LF cut short, not part of the line: an LF
    // added behind it later must not change the line's value.
    line.end = lf == std::string_view::npos ? text.size() : lf + 1;
    line.contentEnd = lf == std::string_view::npos ? text.size() : lf;
    if (line.contentEnd > begin && text[line.contentEnd - 1] == '\r')
        --line.contentEnd;

    const std::string_view content = text.substr(begin, line.contentEnd - begin);
    const std::string_view lead = Trim(content);
    if (lead.empty() || lead.front() == ';' || lead.front() == '#')
        return line;
    if (lead.front() == '[') {
        const std::size_t close = FindClosingBracket(lead, codePage);
        if (close != std::string_view::npos) {
            line.kind = LineKind::Section;
            line.name = Trim(lead.substr(1, close - 1));
        }
        return line;
    }
    // '=' lies below every trail byte range, so a byte search is exact here.
    const std::size_t equals = content.find('=');
    if (equals == std::string_view::npos)
        return line;
    const std::string_view name = Trim(content.substr(0, equals));
    if (name.empty())
        return line;
    line.kind = LineKind::Key;
    line.name = name;
    line.valueBegin = begin + equals + 1;
    return line;
}

std::vector<Line> ParseLines(std::string_view text, CodePage codePage) {
    std::vector<Line> lines;
    for (std::size_t at = 0; at < text.size();) {
        lines.push_back(ParseLine(text, at, codePage));
        at = lines.back().end;
    }
    return lines;
}

// Where the section's lines are: the index of its header and one past its last line.
struct SectionSpan {
    std::size_t header;
    std::size_t end;
};

std::optional<SectionSpan> FindSection(const std::vector<Line>& lines, std::string_view section,
                                       CodePage codePage) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind != LineKind::Section || !IniNamesEqual(lines[i].name, section, codePage))
            continue;
        std::size_t end = i + 1;
        while (end < lines.size() && lines[end].kind != LineKind::Section)
            ++end;
        return SectionSpan{i, end};
    }
    return std::nullopt;
}

std::optional<std::size_t> FindKey(const std::vector<Line>& lines, SectionSpan span,
                                   std::string_view key, CodePage codePage) {
    for (std::size_t i = span.header + 1; i < span.end; ++i) {
        if (lines[i].kind == LineKind::Key && IniNamesEqual(lines[i].name, key, codePage))
            return i;
    }
    return std::nullopt;
}

std::string_view LineEndStyle(std::string_view text, const std::vector<Line>& lines) {
    for (const Line& line : lines) {
        if (text[line.end - 1] == '\n')
            return text.substr(line.contentEnd, line.end - line.contentEnd);
    }
    return "\r\n";
}

// Gives the text's last line a line end if it has none yet, so a line can follow it.
void EndLastLine(std::string& out, std::string_view eol) {
    if (out.empty() || out.back() == '\n')
        return;
    if (out.back() == '\r')
        out.push_back('\n');
    else
        out.append(eol);
}

bool HasBlankEnd(std::string_view name) {
    return name.empty() || IsBlank(name.front()) || IsBlank(name.back());
}

bool HasLineBreak(std::string_view name) {
    return name.find_first_of("\r\n") != std::string_view::npos;
}

// Whether the last character lacks its trail byte: written before ']', that ']' would be
// read as the character's second byte and the section line would no longer close.
bool EndsInsideCharacter(std::string_view name, CodePage codePage) {
    std::size_t i = 0;
    while (i < name.size())
        i = NextCharacter(name, i, LastLeadByte::ReachesPastTheEnd, codePage);
    return i > name.size();
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

bool IsQuotedPair(std::string_view s) {
    return s.size() >= 2 && IsQuote(s.front()) && s.front() == s.back();
}

} // namespace

bool IniNamesEqual(std::string_view a, std::string_view b, CodePage codePage) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size();) {
        // A two-byte character is compared as it stands; only ASCII letters fold.
        const std::size_t next = NextCharacter(a, i, LastLeadByte::StandsAlone, codePage);
        if (next - i == 2) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1])
                return false;
        } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
        i = next;
    }
    return true;
}

bool IsStorableSectionName(std::string_view name, CodePage codePage) {
    return !HasBlankEnd(name) && !HasLineBreak(name) && !EndsInsideCharacter(name, codePage);
}

bool IsStorableKeyName(std::string_view name) {
    return !HasBlankEnd(name) && !HasLineBreak(name) && name.find('=') == std::string_view::npos &&
           name.front() != '[' && name.front() != ';' && name.front() != '#';
}

std::optional<std::string> FindIniValue(std::string_view text, std::string_view section,
                                        std::string_view key, CodePage codePage) {
    const std::vector<Line> lines = ParseLines(text, codePage);
    const std::optional<SectionSpan> span = FindSection(lines, section, codePage);
    if (!span)
        return std::nullopt;
    const std::optional<std::size_t> at = FindKey(lines, *span, key, codePage);
    if (!at)
        return std::nullopt;
    const Line& line = lines[*at];
    return DecodeIniValue(text.substr(line.valueBegin, line.contentEnd - line.valueBegin));
}

std::string SetIniValue(std::string_view text, std::string_view section, std::string_view key,
                        std::string_view value, CodePage codePage) {
    const std::vector<Line> lines = ParseLines(text, codePage);
    const std::string_view eol = LineEndStyle(text, lines);
    const std::string stored = EncodeIniValue(value);
    std::string out;
    out.reserve(text.size() + section.size() + key.size() + stored.size() + 8);

    const std::optional<SectionSpan> span = FindSection(lines, section, codePage);
    if (!span) {
        out.append(text);
        EndLastLine(out, eol);
        out.append("[").append(section).append("]").append(eol);
        out.append(key).append("=").append(stored).append(eol);
        return out;
    }

    if (const std::optional<std::size_t> at = FindKey(lines, *span, key, codePage)) {
        const Line& line = lines[*at];
        out.append(text.substr(0, line.valueBegin));
        out.append(stored);
        out.append(text.substr(line.contentEnd));
        return out;
    }

    std::size_t after = span->header;
    for (std::size_t i = span->header + 1; i < span->end; ++i) {
        if (lines[i].kind == LineKind::Key)
            after = i;
    }
    const std::size_t insertAt = lines[after].end;
    out.append(text.substr(0, insertAt));
    EndLastLine(out, eol);
    out.append(key).append("=").append(stored).append(eol);
    out.append(text.substr(insertAt));
    return out;
}

std::string EncodeIniValue(std::string_view value) {
    std::string out;
    out.reserve(value.size() + 2);
    for (char c : value) {
        switch (c) {
        case '\r':
            out.append({kEscape, 'r'});
            break;
        case '\n':
            out.append({kEscape, 'n'});
            break;
        case kEscape:
            out.append({kEscape, kEscape});
            break;
        default:
            out.push_back(c);
        }
    }
    if (!out.empty() && (IsBlank(out.front()) || IsBlank(out.back()) || IsQuotedPair(out)))
        return '"' + out + '"';
    return out;
}

std::string DecodeIniValue(std::string_view stored) {
    stored = Trim(stored);
    if (IsQuotedPair(stored))
        stored = stored.substr(1, stored.size() - 2);
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        if (c == kEscape && i + 1 < stored.size()) {
            const char next = stored[i + 1];
            if (next == 'r' || next == 'n' || next == kEscape) {
                out.push_back(next == 'r' ? '\r' : next == 'n' ? '\n' : kEscape);
                ++i;
                continue;
            }
        }
        out.push_back(c);
    }
    return out;
}

} // namespace tarnwick
