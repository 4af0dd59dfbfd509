#include "platform/FolderChanges.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace tarnwick {

FolderChanges::FolderChanges(int folderFd) {
    if (folderFd < 0)
        return;
    m_lockFd = ::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    m_watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (m_watch < 0)
        return;
    // inotify takes a path: the descriptor's own entry in /proc names the folder opened,
    // wherever it has been moved since. Without /proc no watch is had, and the caller
    // reads the folder again before it makes files.
    const std::string self = "/proc/self/fd/" + std::to_string(folderFd);
    if (::inotify_add_watch(m_watch, self.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) < 0) {
        ::close(m_watch);
        m_watch = -1;
    }
}

FolderChanges::~FolderChanges() {
    if (m_watch >= 0)
        ::close(m_watch);
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

int FolderChanges::Acquire() {
    if (m_lockFd < 0)
        return -1;
    // Held only while files are made: a short wait, never one a stop must end.
    while (::flock(m_lockFd, LOCK_EX) != 0) {
        if (errno != EINTR)
            return -1; // no locks here: nothing is held
    }
    return m_lockFd;
}

void FolderChanges::Release(int held) {
    if (held >= 0)
        ::flock(held, LOCK_UN);
}

bool FolderChanges::NewNames(std::vector<std::string>& names) {
    if (m_watch < 0)
        return false;
    alignas(inotify_event) char buffer[64 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool known = true;
    bool ignored = false;
    for (;;) {
        const ssize_t got = ::read(m_watch, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 || ignored) {
            if (ignored || errno != EAGAIN) {
                ::close(m_watch);
                m_watch = -1;
                return false;
            }
            return known; // EAGAIN: nothing more has happened
        }
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                known = false; // events were dropped
            else if (event->mask & IN_IGNORED)
                ignored = true; // the folder is gone: nothing will be told again
            else if (event->len > 0)
                names.emplace_back(event->name);
            at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
    }
}

} // namespace tarnwick
