// tarnwick-split's stop: Ctrl-C and SIGTERM request it.
#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

namespace tarnwick {

// Turns SIGINT and SIGTERM into a stop request instead of the end of the process. They are
// blocked in every thread, and a thread of its own waits for them, so the request is made
// from plain code (a stop request is no async-signal-safe call) and reaches whatever waits
// on the token: a read of a quiet pipe, the open of a FIFO without a writer, a lock wait.
// Made before any other thread starts, so every thread inherits the blocked signals.
class StopSignals {
public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    std::stop_token Token() const { return m_source.get_token(); }
    // The signal that asked to stop first, 0 when none did.
    int Signal() const { return m_signal.load(); }

private:
    void Wait();

    std::stop_source m_source;
    std::atomic<int> m_signal{0};
    std::thread m_waiter;
};

} // namespace tarnwick
