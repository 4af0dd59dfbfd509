#include "RecordAppender.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tarnwick {
namespace {

// Takes the file's exclusive lock, waiting for another writer to finish with it.
int LockExclusively(int fd) {
    for (;;) {
        if (::flock(fd, LOCK_EX) == 0)
            return 0;
        if (errno == EINTR)
            continue;
        // A file system without locks: append as every writer did before locks.
        if (errno == ENOLCK || errno == EOPNOTSUPP || errno == EINVAL)
            return 0;
        return errno;
    }
}

} // namespace

std::string DescribeAppendFailure(const AppendResult& result) {
    if (result.refusal)
        return result.refusal;
    return std::strerror(result.error);
}

OutputFile::~OutputFile() {
    if (m_fd >= 0)
        ::close(m_fd);
}

AppendResult OutputFile::Open(int folderFd, const char* path, const FileIdentity& list,
                              bool endLastLine, std::string_view lineEnd) {
    // O_NOFOLLOW: a link planted in the folder must not lead the records elsewhere.
    // O_NONBLOCK: a FIFO without a reader must not hold the split up; it is refused below.
    constexpr int kFlags = O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY;
    m_endedLastLine = false;
    // The last line end is checked by reading the last byte; a file that grants writing
    // only goes unchecked.
    int fd = endLastLine ? ::openat(folderFd, path, kFlags | O_RDWR, 0666) : -1;
    if (fd < 0 && (!endLastLine || errno == EACCES)) {
        endLastLine = false;
        fd = ::openat(folderFd, path, kFlags | O_WRONLY, 0666);
    }
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP)
            return {AppendStatus::Refused, error, kRefusedLink};
        if (error == ENXIO) // a FIFO without a reader, a socket
            return {AppendStatus::Refused, error, kRefusedNotRegular};
        return {AppendStatus::OpenFailed, error};
    }
    m_fd = fd;
    struct stat status {};
    AppendResult result;
    if (::fstat(fd, &status) != 0)
        result = {AppendStatus::OpenFailed, errno};
    else if (!S_ISREG(status.st_mode))
        result = {AppendStatus::Refused, 0, kRefusedNotRegular};
    else if (list.Matches(status))
        result = {AppendStatus::Refused, 0, kRefusedTheList};
    else if (const int error = LockExclusively(fd))
        result = {AppendStatus::OpenFailed, error};
    else if (endLastLine)
        result = EndLastLine(lineEnd);
    if (result.status != AppendStatus::Written) {
        ::close(m_fd);
        m_fd = -1;
    }
    return result;
}

AppendResult OutputFile::EndLastLine(std::string_view lineEnd) {
    struct stat status {};
    if (::fstat(m_fd, &status) != 0)
        return {AppendStatus::WriteFailed, errno};
    if (status.st_size == 0)
        return {};
    char last = 0;
    const ssize_t read = ::pread(m_fd, &last, 1, status.st_size - 1);
    if (read < 0)
        return {AppendStatus::WriteFailed, errno};
    if (read == 0 || last == '\n')
        return {};
    AppendResult result = AppendToDescriptor(m_fd, lineEnd);
    m_endedLastLine = result.status == AppendStatus::Written;
    return result;
}

AppendResult OutputFile::Append(std::string_view bytes, std::string_view tail) {
    return AppendToDescriptor(m_fd, bytes, tail);
}

AppendResult OutputFile::Close() {
    if (m_fd < 0)
        return {};
    const int rc = ::close(m_fd);
    m_fd = -1;
    if (rc != 0)
        return {AppendStatus::WriteFailed, errno};
    return {};
}

AppendResult AppendToDescriptor(int fd, std::string_view bytes, std::string_view tail) {
    // Both parts in one writev where the system allows: a long line is not copied just to
    // put its line end behind it.
    iovec parts[2] = {{const_cast<char*>(bytes.data()), bytes.size()},
                      {const_cast<char*>(tail.data()), tail.size()}};
    iovec* part = parts;
    int count = tail.empty() ? 1 : 2;
    const std::size_t total = bytes.size() + tail.size();
    std::size_t done = 0;
    while (done < total) {
        // A plain write when there is one part: the common case, and the cheaper call.
        const ssize_t wrote =
            count == 1 ? ::write(fd, part->iov_base, part->iov_len) : ::writev(fd, part, count);
        if (wrote > 0) {
            auto left = static_cast<std::size_t>(wrote);
            done += left;
            while (count > 0 && left >= part->iov_len) {
                left -= part->iov_len;
                ++part;
                --count;
            }
            if (count > 0) {
                part->iov_base = static_cast<char*>(part->iov_base) + left;
                part->iov_len -= left;
            }
            continue;
        }
        if (wrote < 0 && errno == EINTR)
            continue;
        const int error = wrote < 0 ? errno : ENOSPC;
        if (done > 0) {
            // With O_APPEND the offset sits right behind the bytes just written.
            const off_t end = ::lseek(fd, 0, SEEK_CUR);
            if (end >= static_cast<off_t>(done))
                (void)::ftruncate(fd, end - static_cast<off_t>(done));
        }
        return {AppendStatus::WriteFailed, error};
    }
    return {};
}

AppendResult AppendRecord(const std::string& path, std::string_view bytes,
                          const FileIdentity& list) {
    OutputFile file;
    AppendResult result = file.Open(AT_FDCWD, path.c_str(), list);
    if (result.status == AppendStatus::Written)
        result = file.Append(bytes);
    const AppendResult closed = file.Close();
    return result.status == AppendStatus::Written ? closed : result;
}

AppendResult ProbeOutputFile(int folderFd, const char* path, const FileIdentity& list) {
    struct stat status {};
    if (::fstatat(folderFd, path, &status, AT_SYMLINK_NOFOLLOW) != 0)
        return {}; // missing: it would be made; anything else shows only when it is opened
    if (S_ISLNK(status.st_mode))
        return {AppendStatus::Refused, ELOOP, kRefusedLink};
    if (!S_ISREG(status.st_mode))
        return {AppendStatus::Refused, 0, kRefusedNotRegular};
    if (list.Matches(status))
        return {AppendStatus::Refused, 0, kRefusedTheList};
    return {};
}

} // namespace tarnwick
