// The rows of a CSV or TSV list (RFC 4180), as the split job takes them: each row whole,
// byte for byte, and the value of the field that holds its address. A quoted field may
// hold the delimiter, "" for a quote and line breaks, so a row may span several lines
// of the list; the lines come from ListLines, so the rules of lines (a NUL drops the
// rest of its line, a Ctrl-Z ends the list, a CR before LF is the line end, the longest
// line) hold for every line of a row. A UTF-8 BOM at the start of the list belongs to
// no row.
//
// The scan is written here rather than taken from a CSV library: rows without a quote
// (nearly all of a mailing list) are found by memchr on the line the block scanner has
// already delimited, and the job needs the row's exact bytes and the reader's rules of
// lines, which a library that copies field by field through callbacks does not give.
#pragma once

#include "platform/CodePage.h"
#include "platform/TextFileReader.h"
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
    CsvProblem problem = CsvProblem::None;
};

// The value of field column (from 1) of a whole row, or false when the row has fewer
// fields. A quoted field may be followed by more bytes before the next delimiter
// (`"a"b`); they belong to its value. Walks by characters of codePage, so a trail byte
// is never taken for the delimiter. scratch holds the value when it must be unescaped.
bool FindCsvField(std::string_view row, std::size_t column, char delimiter, CodePage codePage,
                  std::string& scratch, std::string_view& value);

class CsvRows {
public:
    CsvRows(TextFileReader& reader, CodePage codePage, const CsvFormat& format);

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
    // grew longer than the reader's longest line (RowTooLong).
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
    // The rest of a row whose first line ends inside quotes, gathered in m_row.
    bool GatherRow(std::string_view first, std::string_view lineEnd, CsvRow& row);
    void TakeField(CsvRow& row, bool quoted);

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

} // namespace tarnwick
