// What a split job needs of whoever runs it: the dialog, the console, a test recorder.
#pragma once

#include "CString.h"
#include "SplitRequest.h"

namespace tarnwick {

// The two buttons a job switches while it runs.
enum class JobButton { Start, Stop };

class SplitHost {
public:
    virtual ~SplitHost() = default;

    // Takes effect before the call returns.
    virtual void EnableButton(JobButton button, bool enable) = 0;
    // The job's request, asked for once, after the job has shown that it runs and before
    // it touches the output folder. Later changes on the host's side do not reach the job.
    virtual SplitRequest ReadRequest() = 0;
    // Pane 0 shows the state, pane 1 the count.
    virtual void SetStatusText(int pane, const CString& text) = 0;
    // A modal message with an OK button; returns when the user has closed it.
    virtual void ShowMessage(const CString& text) = 0;
    // The running flag, read afresh at every poll point.
    virtual bool IsRunning() = 0;
};

} // namespace tarnwick
