// The lines of a list as the split job takes them: each with its first '@' and whether a
// slash or backslash follows it. Where the code page allows, plain lines come from the
// block scanner, many per pass; every other line (and every line in a double-byte code
// page) comes from the reader one at a time, with the character-aware search. Either
// way the lines, their '@' and the reader's position after each are the same. The code
// page is the job's, given once.
#pragma once

#include "platform/CodePage.h"
#include "platform/TextFileReader.h"
#include "split/BlockScanner.h"

#include <cstddef>
#include <string_view>

namespace tarnwick {

struct ListLine {
    std::string_view text;                   // valid until the next call
    std::size_t at = std::string_view::npos; // the first '@', npos when none
    // Behind that '@': the byte '/' anywhere, or a backslash that is a character of its
    // own (a trail byte 0x5C of a double-byte character is an ordinary byte).
    bool slash = false;
};

class ListLines {
public:
    ListLines(TextFileReader& reader, CodePage codePage);

    // The next line; the reader's position is behind it. False at the end of the data, at
    // the input's length, or on a read error (the reader's Error() tells).
    bool Next(ListLine& line) {
        if (m_index == m_count)
            return Refill(line);
        const ScannedLine& scanned = m_scanned[m_index++];
        std::size_t end = scanned.end;
        if (end > m_start && m_block[end - 1] == '\r')
            --end;
        line.text = m_block.substr(m_start, end - m_start);
        line.at = scanned.at == ScannedLine::kNoAt ? std::string_view::npos : scanned.at - m_start;
        line.slash = scanned.slash;
        m_reader.Consume(scanned.end + 1 - m_start);
        m_start = scanned.end + 1;
        return true;
    }

private:
    bool Refill(ListLine& line);

    static constexpr std::size_t kBatch = 512;
    TextFileReader& m_reader;
    const CodePage m_codePage;
    const bool m_scan;
    std::string_view m_block; // the reader's bytes the batch was scanned from
    std::size_t m_start = 0;  // where the next scanned line starts in m_block
    std::size_t m_index = 0;
    std::size_t m_count = 0;
    ScannedLine m_scanned[kBatch];
};

} // namespace tarnwick
