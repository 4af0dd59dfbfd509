#include "SplitThread.h"

#include "DialogSplitHost.h"

namespace tarnwick {

unsigned SplitThreadProc(SplitThreadParams params) {
    RunSplitJob(*params.host);
    params.host->FinishJob(std::move(params.onFinished));
    if (params.onExit)
        params.onExit();
    return 0;
}

} // namespace tarnwick
