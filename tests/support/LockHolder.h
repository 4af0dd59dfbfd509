// Another writer for tests: a child process that holds an exclusive flock on a file
// until it is released.
#pragma once

#include <string>

namespace tarnwick::test {

class LockHolder {
public:
    // Returns once the child holds the lock (the file is created when missing).
    explicit LockHolder(const std::string& path);
    ~LockHolder();
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // Ends the child; returns once it is gone, so the lock is free.
    void Release();

private:
    int m_pid = -1;
    int m_hold = -1; // closing it lets the child end
};

} // namespace tarnwick::test
