#include "RecordWriter.h"

#include "RecordAppender.h"

#include <cerrno>

namespace tarnwick {

bool RecordWriter::Settle(const std::string& path, int status, int error) {
    const auto appendStatus = static_cast<AppendStatus>(status);
    // A file that cannot be opened loses its record quietly, unless the reason is one
    // that will hit every later record too: then it is a fault like a failed write.
    const bool diskFault = error == ENOSPC || error == EDQUOT || error == EIO ||
                           error == EFBIG || error == EMFILE || error == ENFILE;
    if (appendStatus == AppendStatus::OpenFailed && !diskFault) {
        ++m_lost;
        return true;
    }
    m_fault = {path, error};
    return false;
}

bool PerRecordWriter::Write(std::string_view fileName, std::string_view line) {
    const std::string& path = m_names.PathFor(fileName);
    m_record.assign(line);
    m_record += "\r\n";
    const AppendResult result = AppendRecord(path, m_record);
    if (result.status == AppendStatus::Written)
        return true;
    return Settle(path, static_cast<int>(result.status), result.error);
}

} // namespace tarnwick
