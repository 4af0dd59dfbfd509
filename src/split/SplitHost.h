// What a split job needs of whoever runs it: the dialog, the console, a test recorder.
#pragma once

#include "CString.h"

namespace tarnwick {

class SplitHost {
public:
    virtual ~SplitHost() = default;

    // Takes effect before the call returns.
    virtual void EnableControl(int id, bool enable) = 0;
    // The control's whole text; a multi-line edit gives its lines separated by CR LF.
    virtual CString GetControlText(int id) = 0;
    // 0 unchecked, 1 checked, 2 indeterminate.
    virtual int GetCheck(int id) = 0;
    // Pane 0 shows the state, pane 1 the count.
    virtual void SetStatusText(int pane, const CString& text) = 0;
    // A modal message with an OK button; returns when the user has closed it.
    virtual void ShowMessage(const CString& text) = 0;
    // The running flag, read afresh at every poll point.
    virtual bool IsRunning() = 0;
};

} // namespace tarnwick
