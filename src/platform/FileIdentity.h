// Which file an open descriptor stands for (device and inode), so that the list being
// split is recognised under any name, a hard link included.
#pragma once

#include <cstdint>
#include <sys/stat.h>

namespace tarnwick {

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool known = false; // only regular files are known: nothing else can be an output file

    bool Matches(const struct stat& status) const {
        return known && static_cast<std::uint64_t>(status.st_dev) == device &&
               static_cast<std::uint64_t>(status.st_ino) == inode;
    }
};

inline FileIdentity IdentityOf(int fd) {
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    return {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
            true};
}

} // namespace tarnwick
