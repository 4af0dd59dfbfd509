#include "split/CsvRows.h"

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

CsvRows::CsvRows(TextFileReader& reader, CodePage codePage, const CsvFormat& format)
    : m_reader(reader), m_lines(reader, codePage), m_codePage(codePage), m_format(format),
      m_memchr(!codePage.IsMultiByte()),
      m_column(format.strColumnName.empty() ? format.nColumn : 0) {}

bool CsvRows::ReadLine(std::string_view& text, std::string_view& lineEnd) {
    const std::uint64_t before = m_reader.GetPosition();
    ListLine line;
    if (!m_lines.Next(line))
        return false;
    ++m_lineCount;
    text = line.text;
    // The bytes the reader took beyond the text: its line end (none at the list's end;
    // a line cut at a NUL had more, and is taken as ended by LF).
    const std::uint64_t consumed = m_reader.GetPosition() - before;
    lineEnd = consumed == text.size()       ? std::string_view()
              : consumed == text.size() + 2 ? std::string_view("\r\n")
                                            : std::string_view("\n");
    if (m_lineCount == 1 && text.starts_with(kUtf8Bom)) {
        text.remove_prefix(kUtf8Bom.size());
        m_bom = true;
    }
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

bool CsvRows::Next(CsvRow& row) {
    if (m_rowTooLong)
        return false;
    std::string_view text;
    std::string_view lineEnd;
    if (!ReadLine(text, lineEnd))
        return false;
    m_rowLine = m_lineCount;
    row.problem = CsvProblem::None;
    const bool quoted = std::memchr(text.data(), kQuote, text.size()) != nullptr;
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

bool CsvRows::GatherRow(std::string_view first, std::string_view lineEnd, CsvRow& row) {
    m_row.assign(first).append(lineEnd);
    QuoteState state = QuoteState::Quoted;
    std::string_view text;
    while (state == QuoteState::Quoted) {
        if (!ReadLine(text, lineEnd)) {
            if (m_reader.Error() != 0 || m_reader.OutOfMemory() || m_reader.LineTooLong())
                return false;
            // The list ended inside the quotes (or a stop ended the reading there).
            m_row.resize(m_row.size() - (m_row.ends_with("\r\n") ? 2 : 1));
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
    row.address = value;
    if (value.empty())
        row.problem = CsvProblem::EmptyColumn;
}

bool EndsInsideQuotes(std::string_view row, char delimiter, CodePage codePage) {
    return Scan(row, QuoteState::FieldStart, delimiter, codePage) == QuoteState::Quoted;
}

} // namespace tarnwick
