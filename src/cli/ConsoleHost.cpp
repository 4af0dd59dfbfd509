#include "ConsoleHost.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace tarnwick {
namespace {

std::atomic<bool> g_stopRequested{false};
std::atomic<int> g_stopSignal{0};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");
static_assert(std::atomic<int>::is_always_lock_free, "the signal is kept by a signal handler");

extern "C" void OnStopSignal(int signal) {
    // The first signal names the stop; a second one does not change the exit status.
    int none = 0;
    g_stopSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
    g_stopRequested.store(true, std::memory_order_relaxed);
}

} // namespace

void InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read blocked on a quiet pipe returns, and the job can end.
    action.sa_flags = 0;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A file grown past RLIMIT_FSIZE should fail the write (EFBIG), not kill us.
    std::signal(SIGXFSZ, SIG_IGN);
}

bool StopRequested() {
    return g_stopRequested.load(std::memory_order_relaxed);
}

int StopSignal() {
    return g_stopSignal.load(std::memory_order_relaxed);
}

const std::atomic<bool>& StopFlag() {
    return g_stopRequested;
}

void ConsoleHost::ShowMessage(const CString& text) {
    if (m_progress)
        m_progress->Clear();
    std::fprintf(stderr, "tarnwick-split: %s\n", text.GetString());
}

bool ConsoleHost::IsRunning() {
    return !StopRequested();
}

} // namespace tarnwick
