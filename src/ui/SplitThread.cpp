#include "SplitThread.h"

#include "DialogSplitHost.h"
#include "VectorState.h"

namespace tarnwick {

unsigned SplitThreadProc(SplitThreadParams params) {
    // The job runs SSE code for every line: not with the creator's dirty registers.
    ClearUpperVectorState();
    SplitJobWatch watch;
    watch.stopToken = params.stop;
    RunSplitJob(*params.host, watch);
    params.host->FinishJob(std::move(params.onFinished));
    if (params.onExit)
        params.onExit();
    return 0;
}

} // namespace tarnwick
