// The split job's host on a terminal: controls are answered from the command line,
// status texts and messages go to standard error, Stop comes from SIGINT/SIGTERM.
#pragma once

#include "CliOptions.h"
#include "ControlServices.h"
#include "SplitHost.h"

#include <atomic>

namespace tarnwick {

class ConsoleHost : public SplitHost {
public:
    explicit ConsoleHost(const CliOptions& options) : m_options(options) {}

    void EnableControl(int, bool) override {} // no buttons on a terminal
    CString GetControlText(int id) override;
    int GetCheck(int id) override;
    void SetStatusText(int pane, const CString& text) override;
    void ShowMessage(const CString& text) override;
    bool IsRunning() override;

private:
    const CliOptions& m_options;
};

// Makes SIGINT and SIGTERM ask a running job to stop instead of killing the process.
void InstallStopSignals();
bool StopRequested();
// The flag the signal handlers set.
const std::atomic<bool>& StopFlag();

} // namespace tarnwick
