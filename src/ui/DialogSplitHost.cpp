#include "DialogSplitHost.h"

#include "DialogRequest.h"
#include "StatusBar.h"
#include "TemplateDialog.h"
#include "resource.h"

namespace tarnwick {

DialogSplitHost::Visit::Visit(DialogSplitHost& host) : m_host(host) {
    // Only the host's own state is looked at: once detached, the dialog may be gone.
    std::lock_guard lock(m_host.m_stateMutex);
    if (m_host.m_attached) {
        ++m_host.m_inside;
        m_entered = true;
    }
}

DialogSplitHost::Visit::~Visit() {
    if (!m_entered)
        return;
    {
        std::lock_guard lock(m_host.m_stateMutex);
        if (m_host.m_attached) {
            --m_host.m_inside;
            return;
        }
    }
    // Detached while inside: the dialog waits for this call, so it is still there. The
    // count drops under the dispatcher's lock, which the waiting dialog checks it under;
    // once Update returns, this call no longer touches the dialog.
    m_host.m_dialog.Dispatcher().Update([this] {
        std::lock_guard lock(m_host.m_stateMutex);
        --m_host.m_inside;
    });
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
    std::lock_guard lock(m_stateMutex);
    m_attached = false;
}

void DialogSplitHost::WaitUntilReleased() {
    m_dialog.Dispatcher().ServeUntil([this] {
        std::lock_guard lock(m_stateMutex);
        return m_inside == 0;
    });
}

bool DialogSplitHost::WaitForJobEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_endMutex);
    return m_endChanged.wait_for(lock, timeout, [this] { return m_jobOver; });
}

} // namespace tarnwick
