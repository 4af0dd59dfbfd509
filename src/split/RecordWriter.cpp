#include "RecordWriter.h"

#include "PathLimits.h"
#include "RecordAppender.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

FolderRecordWriter::FolderRecordWriter(std::string folder, std::string_view lineEnd)
    : m_names(std::move(folder)), m_lineEnd(lineEnd),
      m_folderFd(::open(m_names.Folder().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

FolderRecordWriter::~FolderRecordWriter() {
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

int FolderRecordWriter::OpenForAppend(std::uint32_t id) const {
    const std::string& path = m_names.Path(id);
    constexpr int kFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC;
    if (m_folderFd < 0) {
        // No folder to open relative to: the full path fails the same way, unless there is
        // no folder at all, which must never mean the current one.
        if (m_names.Folder().empty()) {
            errno = ENOENT;
            return -1;
        }
        return ::open(path.c_str(), kFlags, 0666);
    }
    return ::openat(m_folderFd, path.c_str() + m_names.Folder().size(), kFlags, 0666);
}

bool FolderRecordWriter::Settle(std::uint32_t id, bool openFailed, int error,
                                std::int64_t records) {
    // A file that cannot be opened loses its records quietly, unless the reason is one
    // that will hit every later record too: then it is a fault like a failed write.
    const bool diskFault = error == ENOSPC || error == EDQUOT || error == EIO || error == EFBIG ||
                           error == EMFILE || error == ENFILE;
    if (openFailed && !diskFault) {
        Lose(error, records);
        return true;
    }
    if (m_fault.error == 0)
        m_fault = {m_names.Path(id), error};
    return false;
}

void FolderRecordWriter::Lose(int error, std::int64_t records) {
    m_lost += records;
    for (RecordLoss& loss : m_losses) {
        if (loss.error == error) {
            loss.records += records;
            return;
        }
    }
    m_losses.push_back({error, records});
}

void FolderRecordWriter::CountWritten(std::uint32_t id, std::int64_t records) {
    if (id >= m_written.size())
        m_written.resize(std::max<std::size_t>(id + 1, m_written.size() * 2), 0);
    m_written[id] += records;
}

std::vector<WrittenFile> FolderRecordWriter::WrittenFiles() const {
    std::vector<WrittenFile> files;
    for (std::uint32_t id = 0; id < m_written.size(); ++id) {
        if (m_written[id] > 0)
            files.push_back({std::string(m_names.Name(id)), m_written[id]});
    }
    return files;
}

bool FolderRecordWriter::AppendWhole(std::uint32_t id, std::string_view record) {
    const int fd = OpenForAppend(id);
    if (fd < 0)
        return Settle(id, true, errno, 1);
    AppendResult result = AppendToDescriptor(fd, record);
    if (::close(fd) != 0 && result.status == AppendStatus::Written)
        result = {AppendStatus::WriteFailed, errno};
    if (result.status != AppendStatus::Written)
        return Settle(id, false, result.error, 1);
    CountWritten(id, 1);
    return true;
}

bool PerRecordWriter::Write(std::string_view fileName, std::string_view line) {
    const std::uint32_t id = m_names.IdFor(fileName);
    m_record.assign(line);
    m_record += m_lineEnd;
    return AppendWhole(id, m_record);
}

CountingRecordWriter::CountingRecordWriter(std::string folder)
    : FolderRecordWriter(std::move(folder), {}), m_maxName(MaxNameBytes(m_names.Folder())) {}

bool CountingRecordWriter::Write(std::string_view fileName, std::string_view) {
    const std::uint32_t id = m_names.IdFor(fileName);
    if (m_names.Name(id).size() > m_maxName)
        return Settle(id, true, ENAMETOOLONG, 1);
    CountWritten(id, 1);
    return true;
}

} // namespace tarnwick
