// The split job's host on the main dialog, one per job. The job's calls reach the dialog's
// controls on the user-interface thread while the worker waits; status texts take the status
// bar's cheap path. When the dialog closes, the host is detached: from then on it ignores
// every call, answers "not running", and never touches the dialog again, so the dialog can go
// away while the worker finishes or stays stuck in a read.
#pragma once

#include "SplitHost.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace tarnwick {

class StatusBar;
class TemplateDialog;

class DialogSplitHost : public SplitHost {
public:
    // The job writes into outputFolder (with its closing '/').
    DialogSplitHost(TemplateDialog& dialog, StatusBar& status, const std::atomic<bool>& running,
                    CString outputFolder);

    // SplitHost, called by the worker.
    void EnableButton(JobButton button, bool enable) override;
    SplitRequest ReadRequest() override;
    void SetStatusText(int pane, const CString& text) override;
    void ShowMessage(const CString& text) override;
    bool IsRunning() override;

    // Worker, after the job: runs onUiThread there later unless the host was detached, then
    // marks the job as over. The worker's last touch of the host.
    void FinishJob(std::function<void()> onUiThread);

    // User-interface thread. From now on every call is ignored and IsRunning() is false.
    void Detach();
    // User-interface thread, after Detach: returns once no call of the worker is inside the
    // dialog any more, running meanwhile the calls that wait for the user-interface thread.
    void WaitUntilReleased();
    // Any thread: whether FinishJob has run, waiting up to timeout for it.
    bool WaitForJobEnd(std::chrono::milliseconds timeout);

    // User-interface thread: true once the job has enabled Start again, which it does only
    // among its end steps.
    bool HasReenabledStart() const { return m_startReenabled; }

private:
    // Marks one call of the worker as inside the dialog for as long as it lives.
    class Visit {
    public:
        explicit Visit(DialogSplitHost& host);
        ~Visit();
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;
        explicit operator bool() const { return m_entered; }

    private:
        DialogSplitHost& m_host;
        bool m_entered = false;
    };

    TemplateDialog& m_dialog;
    StatusBar& m_status;
    const std::atomic<bool>& m_running;
    const CString m_outputFolder;

    // In the host, not the dialog, so a worker can still ask after the dialog is gone: the
    // worker calls inside the dialog now, counted in steps of kVisitStep, and kDetached once
    // Detach has run. One word, changed only by read-modify-writes, so entering, leaving and
    // Detach are totally ordered and none misses another, without a lock: the worker passes
    // here twice a line.
    static constexpr unsigned kDetached = 1;
    static constexpr unsigned kVisitStep = 2;
    std::atomic<unsigned> m_visits{0};
    // Written on the user-interface thread; read there too, by the tasks the worker queues.
    bool m_attachedOnUi = true;
    bool m_startReenabled = false;

    std::mutex m_endMutex;
    std::condition_variable m_endChanged;
    bool m_jobOver = false;
};

} // namespace tarnwick
