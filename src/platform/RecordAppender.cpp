#include "RecordAppender.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace tarnwick {

AppendResult AppendToDescriptor(int fd, std::string_view bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote > 0) {
            done += static_cast<std::size_t>(wrote);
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

AppendResult AppendRecord(const std::string& path, std::string_view bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd < 0)
        return {AppendStatus::OpenFailed, errno};
    AppendResult result = AppendToDescriptor(fd, bytes);
    if (::close(fd) != 0 && result.status == AppendStatus::Written)
        result = {AppendStatus::WriteFailed, errno};
    return result;
}

} // namespace tarnwick
