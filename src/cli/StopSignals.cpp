#include "cli/StopSignals.h"

#include <csignal>
#include <cstdio>
#include <pthread.h>
#include <system_error>

namespace tarnwick {
namespace {

// Ends the waiting thread; blocked like the stop signals, so only sigwait sees it.
constexpr int kEndWaiting = SIGUSR2;

sigset_t WaitedSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, kEndWaiting);
    return set;
}

} // namespace

StopSignals::StopSignals() {
    const sigset_t set = WaitedSignals();
    sigset_t previous;
    // Left blocked to the end of the process: a late Ctrl-C while the summary is printed
    // changes nothing, as a stop that comes after the split.
    pthread_sigmask(SIG_BLOCK, &set, &previous);
    // A file grown past RLIMIT_FSIZE should fail the write (EFBIG), not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
    try {
        m_waiter = std::thread([this] { Wait(); });
    } catch (const std::system_error&) {
        // No thread to take them: the signals end the process as they would anyway,
        // rather than being ignored.
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
}

StopSignals::~StopSignals() {
    if (!m_waiter.joinable())
        return;
    pthread_kill(m_waiter.native_handle(), kEndWaiting);
    m_waiter.join();
}

void StopSignals::Wait() {
    const sigset_t set = WaitedSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0 || signal == kEndWaiting)
            return;
        // The first signal names the stop; a second one does not change the exit status.
        int none = 0;
        m_signal.compare_exchange_strong(none, signal);
        m_source.request_stop();
    }
}

} // namespace tarnwick
