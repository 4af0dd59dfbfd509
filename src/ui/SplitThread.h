// The worker thread of one split: runs the job against the dialog's host, then tells the
// dialog that it is over.
#pragma once

#include "SplitJob.h"

#include <functional>
#include <memory>
#include <stop_token>

namespace tarnwick {

class DialogSplitHost;

struct SplitThreadParams {
    std::shared_ptr<DialogSplitHost> host;
    // Stop and the closing of the window end the job through it, also while it waits
    // for the list (a FIFO, a quiet pipe) or for another writer's lock.
    std::stop_token stop;
    // Runs on the user-interface thread once the job is over, unless the dialog has closed.
    std::function<void()> onFinished;
    // Runs on the worker thread after everything else; may be empty.
    std::function<void()> onExit;
};

// The thread's procedure; its result is the thread's exit code, always 0.
unsigned SplitThreadProc(SplitThreadParams params);

} // namespace tarnwick
