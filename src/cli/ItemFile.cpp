#include "ItemFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

std::string ParseItems(std::string_view bytes, FilterList& list) {
    if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF"))
        return "is UTF-16 (it starts with a UTF-16 byte order mark)";
    if (bytes.find('\0') != std::string_view::npos)
        return "holds NUL bytes (UTF-16 or not text)";
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    while (!bytes.empty()) {
        const std::size_t end = bytes.find_first_of("\r\n");
        const std::string_view item = bytes.substr(0, end);
        if (!item.empty())
            list.Add(CString(std::string(item)));
        if (end == std::string_view::npos)
            break;
        // CR LF is one line end; a lone CR or LF is one too.
        bytes.remove_prefix(bytes.compare(end, 2, "\r\n") == 0 ? end + 2 : end + 1);
    }
    return {};
}

std::string ReadItemFile(const char* path, FilterList& list) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::strerror(EISDIR);
    }
    if (fd < 0)
        return std::strerror(errno);
    std::string bytes;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0) {
            bytes.append(block, static_cast<std::size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return std::strerror(error);
        }
        break;
    }
    ::close(fd);
    return ParseItems(bytes, list);
}

} // namespace tarnwick
