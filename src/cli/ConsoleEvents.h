// A split job's events on a terminal: the progress line (when one is shown) and the
// notices of lock waits and of file systems without locks on standard error. The count
// is printed once, at the end, not per line.
#pragma once

#include "cli/ProgressLine.h"
#include "split/SplitEvents.h"

#include <mutex>

namespace tarnwick {

class ConsoleEvents : public SplitEvents {
public:
    // progress may be null (no terminal, or quiet).
    explicit ConsoleEvents(ProgressLine* progress) : m_progress(progress) {}

    void Progressed(const SplitProgress& progress) override;
    void LockWaiting(const std::string& file) override;
    void NoLocks(const std::string& file) override;

private:
    void Notice(const std::string& text);

    ProgressLine* m_progress;
    // A fast run writes its files out on two threads, and either may wait for a lock,
    // while the job's thread goes on drawing the progress line: one at a time.
    std::mutex m_told;
};

} // namespace tarnwick
