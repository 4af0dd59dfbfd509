// The split job's host on a terminal: controls are answered from the command line,
// status texts and messages go to standard error (after erasing the progress line, if
// one is shown), Stop comes from SIGINT/SIGTERM. Quiet drops the status texts.
#pragma once

#include "CliOptions.h"
#include "ControlServices.h"
#include "ProgressLine.h"
#include "SplitHost.h"

#include <atomic>

namespace tarnwick {

class ConsoleHost : public SplitHost {
public:
    // progress may be null (no terminal, or quiet).
    ConsoleHost(const CliOptions& options, ProgressLine* progress)
        : m_options(options), m_progress(progress) {}

    void EnableControl(int, bool) override {} // no buttons on a terminal
    CString GetControlText(int id) override;
    int GetCheck(int id) override;
    void SetStatusText(int pane, const CString& text) override;
    void ShowMessage(const CString& text) override;
    bool IsRunning() override;

private:
    const CliOptions& m_options;
    ProgressLine* m_progress;
};

// Makes SIGINT and SIGTERM ask a running job to stop instead of killing the process.
void InstallStopSignals();
bool StopRequested();
// The flag the signal handlers set.
const std::atomic<bool>& StopFlag();

} // namespace tarnwick
