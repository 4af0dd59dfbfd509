#include "cli/ItemFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarnwick {

namespace {

constexpr const char* kUtf16Bom = "is UTF-16 (it starts with a UTF-16 byte order mark)";
constexpr const char* kNulBytes = "holds NUL bytes (UTF-16 or not text)";

bool StartsWithUtf16Bom(std::string_view bytes) {
    return bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF");
}

} // namespace

std::string ParseItems(std::string_view bytes, FilterList& list) {
    if (StartsWithUtf16Bom(bytes))
        return kUtf16Bom;
    if (bytes.find('\0') != std::string_view::npos)
        return kNulBytes;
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

std::string ReadItemFile(const char* path, FilterList& list, std::size_t maxBytes) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        ::close(fd);
        return std::strerror(EISDIR);
    }
    // Read block by block and judged as it comes: a device that never ends (/dev/zero)
    // or a binary file is refused at its first NUL, not read until memory runs out.
    std::string bytes;
    std::string problem;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got > 0) {
            const std::string_view part(block, static_cast<std::size_t>(got));
            if (part.find('\0') != std::string_view::npos) {
                // A byte order mark can only stand at the start.
                const std::string_view start = bytes.empty() ? part : std::string_view(bytes);
                problem = StartsWithUtf16Bom(start) ? kUtf16Bom : kNulBytes;
                break;
            }
            if (bytes.size() + part.size() > maxBytes) {
                problem = "is larger than " + std::to_string(maxBytes >> 20) +
                          " MiB, more than any list of items";
                break;
            }
            bytes.append(part);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            problem = std::strerror(errno);
        break;
    }
    ::close(fd);
    return problem.empty() ? ParseItems(bytes, list) : problem;
}

} // namespace tarnwick
