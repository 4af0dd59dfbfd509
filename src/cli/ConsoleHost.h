// The split job's host on a terminal: the request is the one the command line built,
// messages go to standard error (after erasing the progress line, if one is shown), Stop
// comes from SIGINT/SIGTERM. The dialog's status texts are not printed: a terminal has
// the progress line, and a redirected standard error gets only warnings and errors.
#pragma once

#include "ProgressLine.h"
#include "SplitHost.h"

#include <atomic>

namespace tarnwick {

class ConsoleHost : public SplitHost {
public:
    // progress may be null (no terminal, or quiet).
    ConsoleHost(SplitRequest request, ProgressLine* progress)
        : m_request(std::move(request)), m_progress(progress) {}

    void EnableButton(JobButton, bool) override {} // no buttons on a terminal
    SplitRequest ReadRequest() override { return m_request; }
    void SetStatusText(int, const CString&) override {}
    void ShowMessage(const CString& text) override;
    bool IsRunning() override;

private:
    SplitRequest m_request;
    ProgressLine* m_progress;
};

// Makes SIGINT and SIGTERM ask a running job to stop instead of killing the process.
void InstallStopSignals();
bool StopRequested();
// The signal that asked to stop, 0 when none did.
int StopSignal();
// The flag the signal handlers set.
const std::atomic<bool>& StopFlag();

} // namespace tarnwick
