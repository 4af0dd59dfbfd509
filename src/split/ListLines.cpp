#include "split/ListLines.h"

#include "platform/CString.h"

namespace tarnwick {

// '@' and '\' can be trail bytes in a double-byte code page: there every line goes
// through the character walk (see BlockScanner.h).
ListLines::ListLines(TextFileReader& reader, CodePage codePage)
    : m_reader(reader), m_codePage(codePage), m_scan(!codePage.IsMultiByte()) {}

bool ListLines::Refill(ListLine& line) {
    if (m_reader.GetPosition() >= m_reader.GetLength() || m_reader.AtEndOfData())
        return false;
    if (m_scan) {
        m_block = m_reader.BufferedBytes();
        m_start = 0;
        m_index = 0;
        m_count = ScanPlainLines(m_block, m_scanned, kBatch);
        if (m_count > 0)
            return Next(line);
    }
    // A line the scanner leaves to the reader: it spans blocks, ends the list, or holds a
    // NUL or Ctrl-Z; or the code page has lead bytes.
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
