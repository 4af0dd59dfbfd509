#include "split/CsvRows.h"

#include "platform/CString.h"

#include <cstring>

namespace tarnwick {
namespace {

constexpr char kQuote = '"';
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// Where a row stands after some of its bytes.
enum class QuoteState {
    FieldStart,
    Unquoted,
    Quoted,
    QuoteSeen, // a quote inside a quoted field: it closes the field unless another follows
};

// The length of the character at i: two bytes for a lead byte with its trail.
std::size_t Step(std::string_view text, std::size_t i, CodePage codePage) {
    return codePage.IsMultiByte() && codePage.IsLead(static_cast<unsigned char>(text[i])) &&
                   i + 1 < text.size()
               ? 2
               : 1;
}

// The state after text, from state: a row whose line ends Quoted goes on on the next line.
QuoteState Scan(std::string_view text, QuoteState state, char delimiter, CodePage codePage) {
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        switch (state) {
        case QuoteState::FieldStart:
            state = c == kQuote      ? QuoteState::Quoted
                    : c == delimiter ? QuoteState::FieldStart
                                     : QuoteState::Unquoted;
            break;
        case QuoteState::Unquoted:
            if (c == delimiter)
                state = QuoteState::FieldStart;
            break;
        case QuoteState::Quoted:
            if (c == kQuote)
                state = QuoteState::QuoteSeen;
            break;
        case QuoteState::QuoteSeen:
            state = c == kQuote      ? QuoteState::Quoted
                    : c == delimiter ? QuoteState::FieldStart
                                     : QuoteState::Unquoted;
            break;
        }
        i += Step(text, i, codePage);
    }
    return state;
}

// Past the bytes of an unquoted field (or the rest behind a closing quote), to the
// delimiter or the row's end.
std::size_t ToDelimiter(std::string_view row, std::size_t i, char delimiter, CodePage codePage) {
    while (i < row.size() && row[i] != delimiter)
        i += Step(row, i, codePage);
    return i;
}

// Those marks of bytes up to end, past which nothing counts.
inline std::uint64_t MarksBefore(const std::uint64_t* marks, std::size_t pos, std::size_t end) {
    const std::uint64_t bits = MarksAt(marks, pos);
    return end - pos >= 64 ? bits : bits & ((std::uint64_t{1} << (end - pos)) - 1);
}

bool AnyMark(const std::uint64_t* marks, std::size_t pos, std::size_t end) {
    for (; pos < end; pos += 64) {
        if (MarksBefore(marks, pos, end) != 0)
            return true;
    }
    return false;
}

// The offset of the first mark in [pos, end), or end when there is none.
std::size_t NextMark(const std::uint64_t* marks, std::size_t pos, std::size_t end) {
    for (; pos < end; pos += 64) {
        if (const std::uint64_t bits = MarksBefore(marks, pos, end))
            return pos + static_cast<unsigned>(__builtin_ctzll(bits));
    }
    return end;
}

// Where a row's field lies, found on the marks of a line of single-byte characters: its
// value's bytes from start to stop, when it needs no unescaping (plain), and where the
// field itself begins (for FindCsvField when it does).
struct MarkedField {
    std::size_t begin = std::string_view::npos; // npos when the row has fewer fields
    std::size_t start = 0;
    std::size_t stop = 0;
    bool plain = true;
};

// The fields of a line with quotes, field by field as FindCsvField takes them, each step
// a search of the marks: false when the line ends inside a quoted field, so the row goes
// on on the next line (Scan's state Quoted at its end). The bytes from begin to end of the
// marks are the line's text.
bool WalkMarkedFields(std::string_view text, const std::uint64_t* delimiters,
                      const std::uint64_t* quotes, std::size_t begin, std::size_t column,
                      MarkedField& wanted) {
    const std::size_t end = begin + text.size();
    std::size_t pos = begin;
    for (std::size_t field = 1;; ++field) {
        const std::size_t fieldBegin = pos;
        std::size_t start = pos;
        std::size_t stop;
        bool plain = true;
        if (pos < end && text[pos - begin] == kQuote) {
            // Up to the quote that is not doubled, then on to the delimiter.
            std::size_t from = pos + 1;
            std::size_t close;
            for (;;) {
                close = NextMark(quotes, from, end);
                if (close == end)
                    return false;
                if (close + 1 < end && text[close + 1 - begin] == kQuote) {
                    plain = false;
                    from = close + 2;
                    continue;
                }
                break;
            }
            start = pos + 1;
            stop = close;
            pos = NextMark(delimiters, close + 1, end);
            plain = plain && pos == close + 1;
        } else {
            pos = NextMark(delimiters, pos, end);
            stop = pos;
        }
        if (field == column)
            wanted = {fieldBegin - begin, start - begin, stop - begin, plain};
        if (pos >= end)
            return true;
        ++pos;
    }
}

// Bit i of the result is the parity of the set bits of x up to and including bit i.
inline std::uint64_t PrefixParity(std::uint64_t x) {
    x ^= x << 1;
    x ^= x << 2;
    x ^= x << 4;
    x ^= x << 8;
    x ^= x << 16;
    x ^= x << 32;
    return x;
}

// What a row gives when each of its quotes (if any) stands where a well-formed row has
// them: an opening quote at a field's start (or right behind a closing one: "" inside), a
// closing one right before a delimiter, another quote or the line's end. Then whether a
// byte lies inside quotes is the parity of the quotes up to it, word by word, with no step
// per field or quote.
enum class WordsFound {
    Irregular, // a quote elsewhere: the line is walked field by field
    Continues, // the line ends inside quotes: the row goes on on the next line
    Ended,     // the row ends with the line; wanted tells where its field lies
};

WordsFound FindFieldByWords(std::string_view text, const std::uint64_t* delimiters,
                            const std::uint64_t* quotes, std::size_t begin, std::size_t column,
                            MarkedField& wanted) {
    const std::size_t end = begin + text.size();
    std::uint64_t inside = 0;     // all ones when the byte before the word lies inside quotes
    std::uint64_t lastBefore = 1; // bit 0: the byte before the word is a separator or close
    std::size_t skip = column;    // separators still to pass, plus one
    std::size_t fieldBegin = column == 1 ? 0 : std::string_view::npos;
    std::size_t fieldEnd = std::string_view::npos;
    for (std::size_t pos = begin; pos < end; pos += 64) {
        const std::size_t left = end - pos;
        // The line's end counts as a delimiter that follows its last byte.
        const std::uint64_t endBit = left < 64 ? std::uint64_t{1} << left : 0;
        const std::uint64_t q = MarksBefore(quotes, pos, end);
        const std::uint64_t d = MarksBefore(delimiters, pos, end);
        const std::uint64_t nextQ = left > 64 ? MarksAt(quotes, pos + 64) & 1 : 0;
        const std::uint64_t nextD = left > 64    ? MarksAt(delimiters, pos + 64) & 1
                                    : left == 64 ? 1
                                                 : 0;
        const std::uint64_t in = PrefixParity(q) ^ inside;
        const std::uint64_t opens = q & in;
        const std::uint64_t closes = q & ~in;
        const std::uint64_t stops = d | endBit | q; // what a closing quote may stand before
        const std::uint64_t beforeStops = stops >> 1 | (nextD | nextQ) << 63;
        const std::uint64_t separators = d & ~in;
        if ((opens & ~((separators | closes) << 1 | lastBefore)) != 0 ||
            (closes & ~beforeStops) != 0)
            return WordsFound::Irregular;
        for (std::uint64_t bits = separators; bits != 0 && skip != 0; bits &= bits - 1) {
            const std::size_t at = pos - begin + static_cast<unsigned>(__builtin_ctzll(bits));
            if (--skip == 1)
                fieldBegin = at + 1;
            else if (skip == 0)
                fieldEnd = at;
        }
        inside = (in >> 63) ? ~std::uint64_t{0} : 0;
        lastBefore = ((separators | closes) >> 63) & 1;
    }
    if (inside != 0)
        return WordsFound::Continues;
    if (fieldBegin == std::string_view::npos || fieldBegin > text.size())
        return WordsFound::Ended; // wanted stays without a field
    if (fieldEnd == std::string_view::npos)
        fieldEnd = text.size();
    wanted.begin = fieldBegin;
    if (fieldBegin < fieldEnd && text[fieldBegin] == '"') {
        // Its closing quote is the field's last byte; "" inside is unescaped by the walk.
        wanted.start = fieldBegin + 1;
        wanted.stop = fieldEnd - 1;
        wanted.plain = !AnyMark(quotes, begin + wanted.start, begin + wanted.stop);
    } else {
        wanted.start = fieldBegin;
        wanted.stop = fieldEnd;
    }
    return WordsFound::Ended;
}

} // namespace

bool FindCsvField(std::string_view row, std::size_t column, char delimiter, CodePage codePage,
                  std::string& scratch, std::string_view& value) {
    const std::size_t n = row.size();
    std::size_t i = 0;
    for (std::size_t field = 1;; ++field) {
        const bool wanted = field == column;
        if (i < n && row[i] == kQuote) {
            // A quoted field: up to the quote that is not doubled.
            std::size_t start = ++i;
            bool copied = false;
            if (wanted)
                scratch.clear();
            while (i < n) {
                if (row[i] != kQuote) {
                    i += Step(row, i, codePage);
                    continue;
                }
                if (i + 1 < n && row[i + 1] == kQuote) {
                    if (wanted)
                        scratch.append(row.substr(start, i + 1 - start));
                    copied = true;
                    i += 2;
                    start = i;
                    continue;
                }
                break;
            }
            const std::string_view inside = row.substr(start, i - start);
            if (i < n)
                ++i; // the closing quote
            const std::size_t rest = i;
            i = ToDelimiter(row, i, delimiter, codePage);
            if (wanted) {
                if (!copied && rest == i) {
                    value = inside;
                } else {
                    scratch.append(inside).append(row.substr(rest, i - rest));
                    value = scratch;
                }
                return true;
            }
        } else {
            const std::size_t start = i;
            i = ToDelimiter(row, i, delimiter, codePage);
            if (wanted) {
                value = row.substr(start, i - start);
                return true;
            }
        }
        if (i >= n)
            return false; // no delimiter: the row has no more fields
        ++i;
    }
}

CsvRows::CsvRows(TextFileReader& reader, CodePage codePage, const CsvFormat& format, Search search)
    : m_reader(reader), m_lines(reader, codePage), m_codePage(codePage), m_format(format),
      m_memchr(!codePage.IsMultiByte()),
      m_column(format.strColumnName.empty() ? format.nColumn : 0) {
    // In a single-byte code page (UTF-8 included) the delimiter and the quote are always
    // characters of their own; a delimiter that is the quote itself is left to the walk.
    if (search == Search::Marks && m_memchr && format.chDelimiter != kQuote)
        m_lines.MarkBytes(format.chDelimiter, kQuote);
}

std::string_view CsvRows::LineEnd(std::uint64_t before, std::size_t size) const {
    // None at the list's end; a line cut at a NUL had more, and is taken as ended by LF.
    const std::uint64_t consumed = m_reader.GetPosition() - before;
    return consumed == size       ? std::string_view()
           : consumed == size + 2 ? std::string_view("\r\n")
                                  : std::string_view("\n");
}

bool CsvRows::ReadLine(std::string_view& text, std::string_view& lineEnd) {
    const std::uint64_t before = m_reader.GetPosition();
    ListLine line;
    if (!m_lines.Next(line))
        return false;
    ++m_lineCount;
    text = line.text;
    lineEnd = LineEnd(before, text.size());
    return true;
}

bool CsvRows::ReadHeader() {
    const std::size_t column = m_column;
    m_column = 0; // the header is not looked into for an address
    CsvRow row;
    const bool read = Next(row);
    m_column = column;
    if (!read)
        return false;
    m_header.assign(m_bom ? kUtf8Bom : std::string_view()).append(row.text);
    if (!m_format.strColumnName.empty()) {
        std::string_view name;
        for (std::size_t field = 1;
             FindCsvField(row.text, field, m_format.chDelimiter, m_codePage, m_scratch, name);
             ++field) {
            if (name == m_format.strColumnName) {
                m_column = field;
                break;
            }
        }
    }
    return true;
}

bool CsvRows::NextWalked(std::string_view text, std::string_view lineEnd, CsvRow& row) {
    if (m_lineCount == 1 && text.starts_with(kUtf8Bom)) {
        text.remove_prefix(kUtf8Bom.size());
        m_bom = true;
    }
    // An empty line may have no bytes behind it at all: memchr must not see its null.
    const bool quoted = !text.empty() && std::memchr(text.data(), kQuote, text.size()) != nullptr;
    if (quoted && Scan(text, QuoteState::FieldStart, m_format.chDelimiter, m_codePage) ==
                      QuoteState::Quoted) {
        if (!GatherRow(text, lineEnd, row))
            return false;
    } else {
        row.text = text;
    }
    if (row.problem == CsvProblem::None)
        TakeField(row, quoted);
    return true;
}

bool CsvRows::NextByWords(std::string_view text, std::size_t at, bool slash, std::size_t mark,
                          std::uint64_t before, CsvRow& row) {
    MarkedField field;
    const std::uint64_t* const delimiters = m_lines.FirstMarks();
    const std::uint64_t* const quotes = m_lines.SecondMarks();
    WordsFound line = FindFieldByWords(text, delimiters, quotes, mark, m_column, field);
    if (line == WordsFound::Irregular) {
        field = {};
        line = WalkMarkedFields(text, delimiters, quotes, mark, m_column, field)
                   ? WordsFound::Ended
                   : WordsFound::Continues;
    }
    if (line == WordsFound::Continues) {
        if (!GatherRow(text, LineEnd(before, text.size()), row))
            return false;
        if (row.problem == CsvProblem::None)
            TakeField(row, true);
        return true;
    }
    if (m_column == 0)
        return true;
    if (field.begin == std::string_view::npos) {
        row.problem = CsvProblem::MissingColumn;
        return true;
    }
    if (!field.plain) {
        // "" inside, or bytes behind the closing quote: the value is made as the walk
        // makes it.
        std::string_view value;
        FindCsvField(text.substr(field.begin), 1, m_format.chDelimiter, m_codePage, m_scratch,
                     value);
        if (value.empty()) {
            row.address = value;
            row.problem = CsvProblem::EmptyColumn;
            return true;
        }
        SetAddress(row, value);
        return true;
    }
    return TakeMarkedField(text, at, slash, field.start, field.stop, row);
}

bool CsvRows::GatherRow(std::string_view first, std::string_view lineEnd, CsvRow& row) {
    m_row.assign(first).append(lineEnd);
    std::size_t lastEnd = lineEnd.size(); // the line end appended last (none after a last line)
    QuoteState state = QuoteState::Quoted;
    std::string_view text;
    while (state == QuoteState::Quoted) {
        if (!ReadLine(text, lineEnd)) {
            if (m_reader.Error() != 0 || m_reader.OutOfMemory() || m_reader.LineTooLong())
                return false;
            // The list ended inside the quotes (or a stop ended the reading there): the
            // row is what was read, without the line end it was to go on behind.
            m_row.resize(m_row.size() - lastEnd);
            row.text = m_row;
            row.problem = CsvProblem::UnclosedQuote;
            return true;
        }
        if (m_row.size() + text.size() > m_reader.MaxLineBytes()) {
            m_rowTooLong = true;
            return false;
        }
        state = Scan(text, state, m_format.chDelimiter, m_codePage);
        m_row.append(text);
        if (state == QuoteState::Quoted)
            m_row.append(lineEnd);
        lastEnd = lineEnd.size();
    }
    row.text = m_row;
    return true;
}

void CsvRows::TakeField(CsvRow& row, bool quoted) {
    if (m_column == 0)
        return;
    std::string_view value;
    if (quoted || !m_memchr) {
        if (!FindCsvField(row.text, m_column, m_format.chDelimiter, m_codePage, m_scratch, value)) {
            row.problem = CsvProblem::MissingColumn;
            return;
        }
    } else {
        // No quote in the row: the field lies between the delimiters. Fields are short: a
        // plain loop beats a call of memchr per field.
        const char delimiter = m_format.chDelimiter;
        const char* at = row.text.data();
        const char* const end = at + row.text.size();
        for (std::size_t field = 1; field < m_column; ++field) {
            while (at != end && *at != delimiter)
                ++at;
            if (at == end) {
                row.problem = CsvProblem::MissingColumn;
                return;
            }
            ++at;
        }
        const char* stop = at;
        while (stop != end && *stop != delimiter)
            ++stop;
        value = std::string_view(at, static_cast<std::size_t>(stop - at));
    }
    if (value.empty()) {
        row.address = value;
        row.problem = CsvProblem::EmptyColumn;
        return;
    }
    SetAddress(row, value);
}

void CsvRows::SetAddress(CsvRow& row, std::string_view value) const {
    row.address = value;
    const int at = FindInText(value, "@", m_codePage);
    if (at < 0)
        return;
    row.at = static_cast<std::size_t>(at);
    const std::string_view domain = value.substr(row.at + 1);
    row.slash =
        domain.find('/') != std::string_view::npos || FindInText(domain, "\\", m_codePage) >= 0;
}

bool EndsInsideQuotes(std::string_view row, char delimiter, CodePage codePage) {
    return Scan(row, QuoteState::FieldStart, delimiter, codePage) == QuoteState::Quoted;
}

} // namespace tarnwick
