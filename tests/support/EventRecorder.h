// A split job's events for tests: kept in order, with a hook after every count so a test
// can act while the job runs (stop it, change its list).
#pragma once

#include "split/SplitEvents.h"

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tarnwick::test {

class EventRecorder : public SplitEvents {
public:
    // "Counted 1/2", "LockWaiting <file>", "NoLocks <file>"; progress only in progress.
    std::vector<std::string> log;
    std::vector<SplitProgress> progress;
    // The last count, "" before any.
    std::string count;
    // Log every count too (off for long lists).
    bool logCounts = true;
    // Called on the job's thread after every count.
    std::function<void()> onCounted;

    void Counted(std::int64_t matched, std::int64_t total) override {
        count = std::to_string(matched) + "/" + std::to_string(total);
        if (logCounts)
            Add("Counted " + count);
        if (onCounted)
            onCounted();
    }
    void Progressed(const SplitProgress& p) override { progress.push_back(p); }
    void LockWaiting(const std::string& file) override { Add("LockWaiting " + file); }
    void NoLocks(const std::string& file) override { Add("NoLocks " + file); }

    // Any thread: the log as it stands.
    std::vector<std::string> Log() {
        const std::lock_guard lock(m_mutex);
        return log;
    }

private:
    // Lock notices come from the writer's thread in fast mode.
    void Add(std::string entry) {
        const std::lock_guard lock(m_mutex);
        log.push_back(std::move(entry));
    }

    std::mutex m_mutex;
};

} // namespace tarnwick::test
