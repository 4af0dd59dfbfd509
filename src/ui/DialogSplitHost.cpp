#include "DialogSplitHost.h"

#include "DialogRequest.h"
#include "StatusBar.h"
#include "TemplateDialog.h"
#include "resource.h"

namespace tarnwick {

DialogSplitHost::Visit::Visit(DialogSplitHost& host) : m_host(host) {
    // Only the host's own state is looked at: once detached, the dialog may be gone. Detach's
    // fetch_or and this exchange are ordered in the word's modification order: if Detach
    // came first, the exchange fails and the reload sees kDetached; if the exchange came
    // first, Detach's later reads see the count, and the dialog waits for this call.
    unsigned state = m_host.m_visits.load(std::memory_order_relaxed);
    while (!(state & kDetached)) {
        if (m_host.m_visits.compare_exchange_weak(
                state, state + kVisitStep, std::memory_order_acquire, std::memory_order_relaxed)) {
            m_entered = true;
            return;
        }
    }
}

DialogSplitHost::Visit::~Visit() {
    if (!m_entered)
        return;
    unsigned state = m_host.m_visits.load(std::memory_order_relaxed);
    while (!(state & kDetached)) {
        // Still attached when the count drops, so Detach, ordered after this, finds the call
        // gone and does not wait for it. Release: what the call did in the dialog happens
        // before the dialog's acquire read that sees the count drop, and so before it goes.
        if (m_host.m_visits.compare_exchange_weak(
                state, state - kVisitStep, std::memory_order_release, std::memory_order_relaxed))
            return;
    }
    // Detached while inside: the dialog waits for this call, so it is still there. The
    // count drops under the dispatcher's lock, which the waiting dialog checks it under;
    // once Update returns, this call no longer touches the dialog.
    m_host.m_dialog.Dispatcher().Update(
        [this] { m_host.m_visits.fetch_sub(kVisitStep, std::memory_order_release); });
}

DialogSplitHost::DialogSplitHost(TemplateDialog& dialog, StatusBar& status,
                                 const std::atomic<bool>& running, CString outputFolder)
    : m_dialog(dialog), m_status(status), m_running(running),
      m_outputFolder(std::move(outputFolder)) {}

void DialogSplitHost::EnableButton(JobButton button, bool enable) {
    const int id = button == JobButton::Start ? IDC_START : IDC_STOP;
    Visit visit(*this);
    if (!visit)
        return;
    m_dialog.Dispatcher().Call([&] {
        if (!m_attachedOnUi)
            return;
        // Known before the button changes, so a click it allows sees the job's phase.
        if (id == IDC_START)
            m_startReenabled = enable;
        m_dialog.EnableWindow(id, enable);
    });
}

SplitRequest DialogSplitHost::ReadRequest() {
    // A detached host asks no control; the job then finds no list and no filter.
    SplitRequest request;
    request.strOutputFolder = m_outputFolder;
    Visit visit(*this);
    if (visit)
        m_dialog.Dispatcher().Call([&] {
            if (m_attachedOnUi)
                request = ReadDialogRequest(m_dialog, m_outputFolder);
        });
    return request;
}

void DialogSplitHost::SetStatusText(int pane, const CString& text) {
    Visit visit(*this);
    if (visit)
        m_status.SetPaneText(pane, text);
}

void DialogSplitHost::ShowMessage(const CString& text) {
    Visit visit(*this);
    if (visit)
        m_dialog.Dispatcher().Call([&] {
            // A message that was still on its way when the dialog closed is not shown.
            if (!m_attachedOnUi)
                return;
            // The box opens over the job's state as it is, not as the last show left it.
            m_status.ShowPendingTexts();
            m_dialog.MessageBox(text);
        });
}

bool DialogSplitHost::IsRunning() {
    Visit visit(*this);
    return visit && m_running.load();
}

void DialogSplitHost::FinishJob(std::function<void()> onUiThread) {
    {
        Visit visit(*this);
        if (visit)
            m_dialog.Dispatcher().Post(std::move(onUiThread));
    }
    std::lock_guard lock(m_endMutex);
    m_jobOver = true;
    m_endChanged.notify_all();
}

void DialogSplitHost::Detach() {
    m_attachedOnUi = false;
    m_visits.fetch_or(kDetached, std::memory_order_acq_rel);
}

void DialogSplitHost::WaitUntilReleased() {
    // Acquire, paired with the release of the call that left last.
    m_dialog.Dispatcher().ServeUntil(
        [this] { return m_visits.load(std::memory_order_acquire) < kVisitStep; });
}

bool DialogSplitHost::WaitForJobEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_endMutex);
    return m_endChanged.wait_for(lock, timeout, [this] { return m_jobOver; });
}

} // namespace tarnwick
