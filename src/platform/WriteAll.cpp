#include "platform/WriteAll.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <unistd.h>

namespace tarnwick {

int WriteAll(int fd, iovec* iov, std::size_t count, std::size_t& done) {
    done = 0;
    // Parts with nothing in them would only cost a writev that writes nothing.
    while (count > 0 && iov->iov_len == 0) {
        ++iov;
        --count;
    }
    while (count > 0) {
        const int parts = static_cast<int>(std::min<std::size_t>(count, IOV_MAX));
        // A plain write for one part: the common case, and the cheaper call.
        const ssize_t wrote =
            parts == 1 ? ::write(fd, iov->iov_base, iov->iov_len) : ::writev(fd, iov, parts);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return wrote < 0 ? errno : ENOSPC;
        auto left = static_cast<std::size_t>(wrote);
        done += left;
        while (count > 0 && left >= iov->iov_len) {
            left -= iov->iov_len;
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char*>(iov->iov_base) + left;
            iov->iov_len -= left;
        }
        while (count > 0 && iov->iov_len == 0) {
            ++iov;
            --count;
        }
    }
    return 0;
}

} // namespace tarnwick
