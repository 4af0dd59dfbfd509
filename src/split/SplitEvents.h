// What a running split job tells its front end while it runs. Every call comes from the
// job's thread, or from the thread that writes its files behind it; none may block for
// long, and none may wait for a user-interface thread. The end of the job is its result.
#pragma once

#include <cstdint>
#include <string>

namespace tarnwick {

// Where a job stands.
struct SplitProgress {
    std::uint64_t nPosition = 0; // bytes of the input consumed
    std::uint64_t nLength = 0;   // the input's size; the largest value when unknown (a pipe)
    std::int64_t nLines = 0;     // lines read, skipped ones included
    std::int64_t nTotal = 0;     // lines that carry a domain
    std::int64_t nMatched = 0;   // accepted lines
};

inline constexpr int kProgressLines = 4096;

class SplitEvents {
public:
    virtual ~SplitEvents() = default;

    // After every line that carries a domain: how many were accepted, of how many. On the
    // job's thread, once per such line: keep it cheap.
    virtual void Counted(std::int64_t /*matched*/, std::int64_t /*total*/) {}
    // Every kProgressLines lines read, and once more when the reading ends.
    virtual void Progressed(const SplitProgress& /*progress*/) {}
    // A write has waited about a second for the lock another writer holds on this file (as
    // messages show it). A stop ends such a wait.
    virtual void LockWaiting(const std::string& /*file*/) {}
    // This file's file system has no locks: it is appended to without one. Told once.
    virtual void NoLocks(const std::string& /*file*/) {}
};

} // namespace tarnwick
