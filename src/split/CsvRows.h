// The rows of a CSV or TSV list (RFC 4180), as the split job takes them: each row whole,
// byte for byte, and the value of the field that holds its address. A quoted field may
// hold the delimiter, "" for a quote and line breaks, so a row may span several lines
// of the list; the lines come from ListLines, so the rules of lines (a NUL drops the
// rest of its line, a Ctrl-Z ends the list, a CR before LF is the line end, the longest
// line) hold for every line of a row. A UTF-8 BOM at the start of the list belongs to
// no row.
//
// The scan is written here rather than taken from a CSV library: the job needs the row's
// exact bytes and the reader's rules of lines, which a library that copies field by field
// through callbacks does not give, and the fields are found with the bit masks the block
// scanner makes of the delimiter and the quote in its own pass (ListLines::MarkBytes): a
// row's fields are a few bit operations away, not a walk over its bytes, and a row with
// quotes where well-formed rows have them is read by the parity of its quotes. Only where
// a byte may be the trail byte of a double-byte character (a double-byte code page) is a
// row walked by characters.
#pragma once

#include "platform/CodePage.h"
#include "platform/TextFileReader.h"
#include "split/BlockScanner.h"
#include "split/CsvFormat.h"
#include "split/ListLines.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tarnwick {

// Why a row gives no address field.
enum class CsvProblem {
    None,
    MissingColumn, // the row has fewer fields than the column asked for
    EmptyColumn,   // the field is there but empty
    UnclosedQuote, // the list ended inside a quoted field
};

struct CsvRow {
    // The whole row without its last line end; line breaks inside quoted fields are kept
    // as the list has them. Valid until the next call.
    std::string_view text;
    // The field's value: outer quotes taken off, "" made ". Valid until the next call.
    std::string_view address;
    // The address's first '@' (a character of its own), npos when none; and whether a
    // '/' or a backslash character follows it in the address.
    std::size_t at = std::string_view::npos;
    bool slash = false;
    CsvProblem problem = CsvProblem::None;
};

// The value of field column (from 1) of a whole row, or false when the row has fewer
// fields. A quoted field may be followed by more bytes before the next delimiter
// (`"a"b`); they belong to its value. Walks by characters of codePage, so a trail byte
// is never taken for the delimiter. scratch holds the value when it must be unescaped.
bool FindCsvField(std::string_view row, std::size_t column, char delimiter, CodePage codePage,
                  std::string& scratch, std::string_view& value);

// True when row, the lines of a row so far, ends inside a quoted field: the row goes on
// on the next line.
bool EndsInsideQuotes(std::string_view row, char delimiter, CodePage codePage);

class CsvRows {
public:
    // How a row's field is found: on the marks of the delimiter and the quote wherever
    // they are always characters of their own (a single-byte code page), or by walking
    // every row by characters, as a double-byte code page must (and the tests' oracle).
    enum class Search { Marks, Walk };

    CsvRows(TextFileReader& reader, CodePage codePage, const CsvFormat& format,
            Search search = Search::Marks);

    // Reads the first row as the header and, for a column given by name, looks the name up
    // among its fields. False when there is no first row (an empty list, or the reader
    // failed: it tells why).
    bool ReadHeader();
    // The address's column, from 1; 0 when a name was asked for and not found.
    std::size_t Column() const { return m_column; }
    // What output files start with: the list's UTF-8 BOM, if it had one, and the header
    // row (without its line end).
    std::string_view HeaderBytes() const { return m_header; }

    // The next row; false at the end of the list, or when the reader failed or the row
    // grew longer than the reader's longest line (RowTooLong). Rows of the block scanner's
    // batches are found here, inline like ListLines::Next; the rest out of line.
    bool Next(CsvRow& row);
    bool RowTooLong() const { return m_rowTooLong; }
    // Goes on from offset, the start of line lineCount + 1, as if the rows before it had
    // been read (a resumed split; the header is read first).
    bool SkipTo(std::uint64_t offset, std::int64_t lineCount) {
        m_lines.Drop();
        m_lineCount = lineCount;
        return m_reader.SkipTo(offset);
    }
    // The line of the list (from 1) where the last row given began.
    std::int64_t RowLine() const { return m_rowLine; }
    // The lines of the list read so far, the header's included.
    std::int64_t LinesRead() const { return m_lineCount; }
    // The line of the list (from 1) where a failed Next stopped: the line being read, or
    // the first line of a row too long.
    std::int64_t FailedLine() const { return m_rowTooLong ? m_rowLine : m_lineCount + 1; }

private:
    // The next line of the list and the bytes that ended it (CR LF, LF, or none).
    bool ReadLine(std::string_view& text, std::string_view& lineEnd);
    // The bytes the reader took beyond a line of size bytes read from position before.
    std::string_view LineEnd(std::uint64_t before, std::size_t size) const;
    // The rest of a row whose first line ends inside quotes, gathered in m_row.
    bool GatherRow(std::string_view first, std::string_view lineEnd, CsvRow& row);
    // Next for a line found by the reader, or with a BOM, or without marks: its field is
    // found by walking its bytes (by characters of the code page).
    bool NextWalked(std::string_view text, std::string_view lineEnd, CsvRow& row);
    void TakeField(CsvRow& row, bool quoted);
    // Next for a line whose delimiters and quotes are marked from offset mark on; at and
    // slash are the line's (ListLine); before is the reader's position at its start.
    bool NextMarked(std::string_view text, std::size_t at, bool slash, std::size_t mark,
                    std::uint64_t before, CsvRow& row);
    // NextMarked for a line with a quote, or of 64 bytes or more: its marks are read word
    // by word.
    bool NextByWords(std::string_view text, std::size_t at, bool slash, std::size_t mark,
                     std::uint64_t before, CsvRow& row);
    // The field's value is the line's bytes from start to stop.
    bool TakeMarkedField(std::string_view text, std::size_t at, bool slash, std::size_t start,
                         std::size_t stop, CsvRow& row);
    // row.address is value: its '@' and slash, found by characters of the code page.
    void SetAddress(CsvRow& row, std::string_view value) const;

    TextFileReader& m_reader;
    ListLines m_lines;
    const CodePage m_codePage;
    const CsvFormat m_format;
    const bool m_memchr; // fields of rows without quotes are found byte by byte
    std::size_t m_column;
    std::string m_header;
    std::string m_row;     // a row of several lines
    std::string m_scratch; // an unescaped field
    std::int64_t m_lineCount = 0;
    std::int64_t m_rowLine = 0;
    bool m_rowTooLong = false;
    bool m_bom = false; // the list starts with a UTF-8 BOM
};

inline bool CsvRows::TakeMarkedField(std::string_view text, std::size_t at, bool slash,
                                     std::size_t start, std::size_t stop, CsvRow& row) {
    const std::string_view value(text.data() + start, stop - start);
    row.address = value;
    if (value.empty()) {
        row.problem = CsvProblem::EmptyColumn;
        return true;
    }
    // The line's first '@' is the field's when it lies in the field; with no slash behind
    // it in the line, there is none behind it in the field either.
    if (at >= start && at < stop) {
        row.at = at - start;
        row.slash = slash && (value.find('/', row.at + 1) != std::string_view::npos ||
                              value.find('\\', row.at + 1) != std::string_view::npos);
    } else if (at < start) {
        SetAddress(row, value);
    }
    return true;
}

inline bool CsvRows::NextMarked(std::string_view text, std::size_t at, bool slash, std::size_t mark,
                                std::uint64_t before, CsvRow& row) {
    const std::size_t length = text.size();
    row.text = text;
    if (length >= 64) [[unlikely]]
        return NextByWords(text, at, slash, mark, before, row);
    // A row shorter than 64 bytes (nearly all) has its marks in one word; without quotes
    // its field lies between the delimiters, found with the same few bit operations for
    // every such row.
    const std::uint64_t keep = (std::uint64_t{1} << length) - 1;
    if ((MarksAt(m_lines.SecondMarks(), mark) & keep) != 0)
        return NextByWords(text, at, slash, mark, before, row);
    if (m_column == 0)
        return true;
    std::uint64_t bits = MarksAt(m_lines.FirstMarks(), mark) & keep;
    std::size_t start = 0;
    if (m_column > 1) {
        for (std::size_t skip = 2; skip < m_column; ++skip)
            bits &= bits - 1;
        if (bits == 0) {
            row.problem = CsvProblem::MissingColumn;
            return true;
        }
        start = static_cast<unsigned>(__builtin_ctzll(bits)) + 1;
        bits &= bits - 1;
    }
    const std::size_t stop = bits != 0 ? static_cast<unsigned>(__builtin_ctzll(bits)) : length;
    return TakeMarkedField(text, at, slash, start, stop, row);
}

inline bool CsvRows::Next(CsvRow& row) {
    if (m_rowTooLong)
        return false;
    const std::uint64_t before = m_reader.GetPosition();
    ListLine line;
    if (!m_lines.Next(line))
        return false;
    ++m_lineCount;
    m_rowLine = m_lineCount;
    row.problem = CsvProblem::None;
    row.at = std::string_view::npos;
    row.slash = false;
    // A BOM before the first line belongs to no row, and the scanner counted its '@'
    // from the BOM: that line is walked.
    const char* const marks = m_lines.MarksBase();
    if (marks && (m_lineCount != 1 || !line.text.starts_with("\xEF\xBB\xBF"))) [[likely]] {
        return NextMarked(line.text, line.at, line.slash,
                          static_cast<std::size_t>(line.text.data() - marks), before, row);
    }
    return NextWalked(line.text, LineEnd(before, line.text.size()), row);
}

} // namespace tarnwick
