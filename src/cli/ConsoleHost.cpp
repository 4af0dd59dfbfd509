#include "ConsoleHost.h"

#include "resource.h"

#include <atomic>
#include <csignal>
#include <cstdio>

namespace tarnwick {
namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the flag is set from a signal handler");

extern "C" void OnStopSignal(int) {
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

const std::atomic<bool>& StopFlag() {
    return g_stopRequested;
}

CString ConsoleHost::GetControlText(int id) {
    return id == IDC_FILE_PATH ? CString(m_options.inputPath) : CString();
}

int ConsoleHost::GetCheck(int id) {
    if (id == IDC_CHK_SAVE_SINGLE_FILE)
        return m_options.singleFile ? BST_CHECKED : BST_UNCHECKED;
    return BST_CHECKED;
}

void ConsoleHost::SetStatusText(int pane, const CString& text) {
    // The count is printed once, by main; progress has a line of its own.
    if (pane != 0 || m_options.quiet)
        return;
    if (m_progress)
        m_progress->Clear();
    std::fprintf(stderr, "%s\n", text.GetString());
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
