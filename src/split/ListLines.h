// The lines of a list as the split job takes them: each with its first '@' and whether a
// slash or backslash follows it. Plain lines come from the block scanner, many per pass;
// every other line comes from the reader one at a time, with the character-aware search.
// In a double-byte code page the scanner's bytewise answer holds for a line of ASCII
// alone; a line with a byte past ASCII is walked by characters from that byte on. Either
// way the lines, their '@' and the reader's position after each are the same. The code
// page is the job's, given once.
#pragma once

#include "platform/AsciiPrefix.h"
#include "platform/CodePage.h"
#include "platform/TextFileReader.h"
#include "split/BlockScanner.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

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
        if (m_walk && NextHighByte() < end)
            WalkFromHighByte(line, m_nextHigh - m_start);
        m_reader.Consume(scanned.end + 1 - m_start);
        m_start = scanned.end + 1;
        return true;
    }

    // From now on, every batch of scanned lines has the places of the bytes first and
    // second marked, in bit masks, by the scan itself (ByteMarks in BlockScanner.h).
    void MarkBytes(char first, char second);
    // What the marks of the line Next gave last count from: with offset its text's
    // distance from there, its byte i is first where bit (offset + i) % 64 of
    // FirstMarks()[(offset + i) / 64] is set (second likewise). The masks hold a word more
    // than the block needs, so 64 bits from any byte of a line can be read. Null when the
    // line was not marked: marks were not asked for, or the line came from the reader.
    const char* MarksBase() const { return m_marked ? m_block.data() : nullptr; }
    const std::uint64_t* FirstMarks() const { return m_firstMarks.data(); }
    const std::uint64_t* SecondMarks() const { return m_secondMarks.data(); }
    // The address of the line ahead lines past the one Next gave last, when that line is
    // in the batch scanned already: its bytes before and after its first '@' (as the scan
    // found it, not walked by characters). A hint for fetching ahead, which changes nothing.
    bool PeekAddress(std::size_t ahead, std::string_view& local, std::string_view& domain) const {
        const std::size_t index = m_index - 1 + ahead;
        if (m_index == 0 || ahead == 0 || index >= m_count)
            return false;
        const ScannedLine& scanned = m_scanned[index];
        if (scanned.at == ScannedLine::kNoAt)
            return false;
        const std::size_t start = m_scanned[index - 1].end + 1;
        std::size_t end = scanned.end;
        if (end > start && m_block[end - 1] == '\r')
            --end;
        if (scanned.at < start || scanned.at >= end)
            return false;
        local = m_block.substr(start, scanned.at - start);
        domain = m_block.substr(scanned.at + 1, end - scanned.at - 1);
        return true;
    }
    // Forgets the lines scanned ahead, for a reader moved on by someone else (SkipTo).
    void Drop() { m_index = m_count = 0; }

private:
    bool Refill(ListLine& line);
    // The offset in m_block of the first byte of 0x80 or above from the current line's
    // start on, looked for up to the batch's last line end (which it is when there is
    // none): each byte of a batch is looked at once.
    std::size_t NextHighByte() {
        if (m_nextHigh < m_start)
            m_nextHigh = m_start + AsciiPrefixLength(m_block.substr(m_start, m_batchEnd - m_start));
        return m_nextHigh;
    }
    // The scanned line's '@' and slash again, where the line holds a byte past ASCII at
    // high: bytes before it are characters of their own, so only from there on the line is
    // walked by characters.
    void WalkFromHighByte(ListLine& line, std::size_t high) const;

    static constexpr std::size_t kBatch = 512;
    // Blocks up to this long are marked (a quarter of it in marks): the reader's usual.
    static constexpr std::size_t kMostMarkedBytes = std::size_t{4} << 20;
    TextFileReader& m_reader;
    const CodePage m_codePage;
    const bool m_walk;          // lead bytes: a line past ASCII is walked by characters
    std::size_t m_batchEnd = 0; // the last scanned line's LF in m_block
    std::size_t m_nextHigh = 0; // see NextHighByte
    std::string_view m_block;   // the reader's bytes the batch was scanned from
    std::size_t m_start = 0;    // where the next scanned line starts in m_block
    std::size_t m_index = 0;
    std::size_t m_count = 0;
    bool m_mark = false;   // batches are marked
    bool m_marked = false; // the current batch is marked (false for a line from the reader)
    char m_markFirst = 0;
    char m_markSecond = 0;
    std::vector<std::uint64_t> m_firstMarks;
    std::vector<std::uint64_t> m_secondMarks;
    ScannedLine m_scanned[kBatch];
};

} // namespace tarnwick
