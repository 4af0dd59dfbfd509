// Everything CsvRows tells of a list, row by row, so that two ways of reading the same
// list (the marked field search and the character walk) can be compared whole.
#pragma once

#include "platform/TextFileReader.h"
#include "split/CsvRows.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::test {

struct RowRead {
    std::string text;
    std::string address;
    std::size_t at;
    bool slash;
    CsvProblem problem;
    std::int64_t line;
    std::uint64_t position; // the reader's, after the row
    bool operator==(const RowRead&) const = default;
};

struct RowsRead {
    bool header = false; // ReadHeader gave a first row
    std::string headerBytes;
    std::size_t column = 0;
    std::vector<RowRead> rows;
    bool tooLong = false;
    std::int64_t failedLine = 0;
    bool operator==(const RowsRead&) const = default;
};

// For a test's message: a row a line, its bytes escaped.
inline std::ostream& operator<<(std::ostream& out, const RowsRead& read) {
    auto escaped = [](const std::string& bytes) {
        std::string text;
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            static const char kHex[] = "0123456789abcdef";
            if (byte < 0x20 || byte >= 0x7F || c == '\\')
                text += std::string("\\x") + kHex[byte >> 4] + kHex[byte & 15];
            else
                text += c;
        }
        return text;
    };
    out << "header " << read.header << " \"" << escaped(read.headerBytes) << "\" column "
        << read.column << ", too long " << read.tooLong << ", failed line " << read.failedLine;
    for (const RowRead& row : read.rows) {
        out << "\n  line " << row.line << " at " << row.position << ": \"" << escaped(row.text)
            << "\" problem " << static_cast<int>(row.problem) << " address \""
            << escaped(row.address) << "\" @" << row.at << " slash " << row.slash;
    }
    return out;
}

inline RowsRead ReadRows(TextFileReader& reader, CodePage codePage, const CsvFormat& format,
                         CsvRows::Search search) {
    CsvRows source(reader, codePage, format, search);
    RowsRead read;
    if (format.bHeader) {
        read.header = source.ReadHeader();
        read.headerBytes = source.HeaderBytes();
    }
    read.column = source.Column();
    CsvRow row;
    while (source.Next(row)) {
        const bool address = row.problem == CsvProblem::None;
        read.rows.push_back({std::string(row.text), address ? std::string(row.address) : "",
                             address ? row.at : 0, address && row.slash, row.problem,
                             source.RowLine(), reader.GetPosition()});
    }
    read.tooLong = source.RowTooLong();
    read.failedLine = source.FailedLine();
    return read;
}

} // namespace tarnwick::test
