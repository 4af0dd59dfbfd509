// The progress line of tarnwick-split on a terminal: one line on standard error,
// redrawn in place a few times a second while a job runs, erased before anything else
// is written there.
#pragma once

#include "split/SplitJob.h"

#include <atomic>
#include <chrono>
#include <string>

namespace tarnwick {

// "  42.0%  1.2M lines/s  812345/900000  ETA 0:07"; without percent and ETA when the
// input's length is unknown (a pipe). seconds is the time since the job started.
std::string FormatProgress(const SplitProgress& progress, double seconds);

class ProgressLine {
public:
    static constexpr std::chrono::milliseconds kInterval{250};

    explicit ProgressLine(int fd);

    // Called by the job every few thousand lines: reads the clock and redraws when the
    // last drawing is kInterval old. The first call always draws.
    void Update(const SplitProgress& progress);
    // Erases the line, so the next text starts at the line's beginning. Safe on any thread.
    void Clear();

private:
    void Put(const std::string& text);

    int m_fd;
    // Cleared from any thread: a message of the job's and a lock wait's notice from a
    // writing thread may both erase the line (drawing is the job thread's alone).
    std::atomic<bool> m_shown{false};
    bool m_drawn = false;
    std::chrono::steady_clock::time_point m_start;
    std::chrono::steady_clock::time_point m_lastDraw;
};

} // namespace tarnwick
