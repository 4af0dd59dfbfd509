#include "platform/OutputFileReader.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

OutputFileReader::~OutputFileReader() {
    Close();
}

ReadStatus OutputFileReader::Open(int folderFd, const char* path, const FileIdentity& list,
                                  const LockWait* wait) {
    Close();
    m_error = 0;
    m_refusal = nullptr;
    m_size = 0;
    // O_NONBLOCK: a FIFO planted in the folder must not hold the split up.
    const int fd =
        ::openat(folderFd, path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        m_error = errno;
        // A name too long for the file system names no file either.
        if (m_error == ENOENT || m_error == ENAMETOOLONG)
            return ReadStatus::Missing;
        if (m_error == ELOOP) {
            m_refusal = kRefusedLink;
            return ReadStatus::Refused;
        }
        if (m_error == ENXIO) {
            m_refusal = kRefusedNotRegular;
            return ReadStatus::Refused;
        }
        return ReadStatus::Failed;
    }
    m_fd = fd;
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        m_error = errno;
        Close();
        return ReadStatus::Failed;
    }
    // Looked at before the lock: a FIFO or a device is never waited for.
    if (!S_ISREG(status.st_mode) || list.Matches(status)) {
        m_refusal = S_ISREG(status.st_mode) ? kRefusedTheList : kRefusedNotRegular;
        Close();
        return ReadStatus::Refused;
    }
    bool unlocked = false;
    if (const int error = LockOutputFile(fd, LOCK_SH, wait, unlocked)) {
        Close();
        if (error == ECANCELED)
            return ReadStatus::Stopped;
        m_error = error;
        return ReadStatus::Failed;
    }
    // Measured under the lock: no writer is between two of its writes now.
    if (::fstat(fd, &status) != 0) {
        m_error = errno;
        Close();
        return ReadStatus::Failed;
    }
    m_size = status.st_size;
    return ReadStatus::Read;
}

long OutputFileReader::Read(std::int64_t offset, std::string& into, std::size_t want) {
    into.resize(want);
    for (;;) {
        const ssize_t got = ::pread(m_fd, into.data(), want, offset);
        if (got >= 0) {
            into.resize(static_cast<std::size_t>(got));
            return static_cast<long>(got);
        }
        if (errno != EINTR) {
            m_error = errno;
            into.clear();
            return -1;
        }
    }
}

void OutputFileReader::Close() {
    if (m_fd >= 0)
        ::close(m_fd); // ends the lock
    m_fd = -1;
}

} // namespace tarnwick
