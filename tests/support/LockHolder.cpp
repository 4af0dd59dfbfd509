/*
 * Forks a child that takes an exclusive flock and then blocks, so a test meets a lock held by
 * another process. The child reports the lock with one byte on the ready pipe, then waits for end
 * of file on the hold pipe. Release closes the parent's end of hold and reaps the child, whose
 * exit drops the lock.
 */
#include "support/LockHolder.h"

#include <cerrno>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tarnwick::test {

LockHolder::LockHolder(const std::string& path) {
    int ready[2], hold[2];
    if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = ::fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // Only calls that are safe in the child of a threaded process.
        ::close(ready[0]);
        ::close(hold[1]);
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd < 0 || ::flock(fd, LOCK_EX) != 0)
            ::_exit(1);
        if (::write(ready[1], "L", 1) != 1)
            ::_exit(1);
        char byte;
        // Nothing is written to hold, so this ends at end of file; the child closed its own
        // hold[1] because that copy would keep the pipe open.
        while (::read(hold[0], &byte, 1) < 0 && errno == EINTR) {
        }
        ::_exit(0);
    }
    m_pid = pid;
    m_hold = hold[1];
    ::close(ready[1]);
    ::close(hold[0]);
    char byte = 0;
    ssize_t got;
    while ((got = ::read(ready[0], &byte, 1)) < 0 && errno == EINTR) {
    }
    ::close(ready[0]);
    // A child that failed exits without its byte, so the read gives 0. The destructor does not run
    // when the constructor throws, hence Release here.
    if (got != 1) {
        Release();
        throw std::runtime_error("the lock holder could not take the lock of " + path);
    }
}

LockHolder::~LockHolder() {
    Release();
}

void LockHolder::Release() {
    // Close before waitpid, or the wait would hang on a child still blocked on hold.
    if (m_hold >= 0)
        ::close(m_hold);
    m_hold = -1;
    if (m_pid > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    m_pid = -1;
}

} // namespace tarnwick::test
