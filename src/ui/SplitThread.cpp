#include "SplitThread.h"

#include "DialogSplitHost.h"

namespace tarnwick {

unsigned SplitThreadProc(SplitThreadParams params) {
    RunSplitJob(*params.host, params.options);
    params.host->FinishJob(std::move(params.onFinished));
    return 0;
}

} // namespace tarnwick
