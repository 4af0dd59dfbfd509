#include "split/ListLines.h"

#include "platform/CString.h"

#include <new>

namespace tarnwick {

// '@' and '\' can be trail bytes in a double-byte code page: there a line past ASCII
// goes through the character walk (see BlockScanner.h).
ListLines::ListLines(TextFileReader& reader, CodePage codePage)
    : m_reader(reader), m_codePage(codePage), m_walk(codePage.IsMultiByte()) {}

void ListLines::WalkFromHighByte(ListLine& line, std::size_t high) const {
    // The first '@' byte before the high byte is a character; one after it may be a trail
    // byte, and the walk may find a later one.
    if (line.at != std::string_view::npos && line.at > high) {
        const int at = FindInText(line.text, "@", m_codePage, static_cast<int>(high));
        line.at = at < 0 ? std::string_view::npos : static_cast<std::size_t>(at);
    }
    // The scanner saw no '/' or '\' byte behind the first '@' byte: none is behind a
    // later one either. Otherwise a backslash may be a trail byte; '/' separates names
    // whatever it is.
    if (line.slash && line.at != std::string_view::npos) {
        const std::string_view domain = line.text.substr(line.at + 1);
        line.slash =
            domain.find('/') != std::string_view::npos || FindInText(domain, "\\", m_codePage) >= 0;
    } else {
        line.slash = false;
    }
}

void ListLines::MarkBytes(char first, char second) {
    m_mark = true;
    m_markFirst = first;
    m_markSecond = second;
}

bool ListLines::Refill(ListLine& line) {
    m_marked = false;
    if (m_reader.GetPosition() >= m_reader.GetLength() || m_reader.AtEndOfData())
        return false;
    m_block = m_reader.BufferedBytes();
    m_start = 0;
    m_index = 0;
    // One clear word more than the block needs, so 64 bits from any byte of a line can be
    // read. A block grown for a long line is not marked, so the marks stay small, nor are
    // marks that do not fit in memory: their lines are walked.
    bool mark = m_mark && m_block.size() <= kMostMarkedBytes;
    const std::size_t words = mark ? MarkWords(m_block.size()) + 1 : 0;
    if (mark && (m_firstMarks.size() < words || m_secondMarks.size() < words)) {
        try {
            m_firstMarks.resize(words);
            m_secondMarks.resize(words);
        } catch (const std::bad_alloc&) {
            mark = false;
        }
    }
    ByteMarks marks;
    if (mark) {
        m_firstMarks[words - 1] = 0;
        m_secondMarks[words - 1] = 0;
        marks = {m_markFirst, m_markSecond, m_firstMarks.data(), m_secondMarks.data()};
    }
    m_count = ScanPlainLines(m_block, m_scanned, kBatch, mark ? &marks : nullptr);
    if (m_count > 0) {
        m_batchEnd = m_scanned[m_count - 1].end;
        if (m_walk)
            m_nextHigh = AsciiPrefixLength(m_block.substr(0, m_batchEnd));
        m_marked = mark;
        return Next(line);
    }
    // A line the scanner leaves to the reader: it spans blocks, ends the list, or holds a
    // NUL or Ctrl-Z.
    if (!m_reader.ReadLine(line.text))
        return false;
    const int at = FindInText(line.text, "@", m_codePage);
    line.at = at < 0 ? std::string_view::npos : static_cast<std::size_t>(at);
    line.slash = false;
    if (at >= 0) {
        const std::string_view domain = line.text.substr(line.at + 1);
        line.slash =
            domain.find('/') != std::string_view::npos || FindInText(domain, "\\", m_codePage) >= 0;
    }
    return true;
}

} // namespace tarnwick
