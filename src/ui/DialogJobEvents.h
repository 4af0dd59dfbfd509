// A split job's events in the main dialog: the count pane follows every counted line. The
// job's thread only stores the text; the status bar shows the newest at the screen's pace.
#pragma once

#include "platform/CString.h"
#include "split/SplitEvents.h"

namespace tarnwick {

class StatusBar;

class DialogJobEvents : public SplitEvents {
public:
    // status outlives the job: the dialog waits for its job before its widgets go.
    explicit DialogJobEvents(StatusBar& status) : m_status(status) {}

    void Counted(std::int64_t matched, std::int64_t total) override;

private:
    StatusBar& m_status;
    CString m_count; // kept, so a count costs no allocation
};

} // namespace tarnwick
