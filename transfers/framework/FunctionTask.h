#pragma once

#include "core/base/DtError.h"
#include "framework/TrasfersAsyncTasksExecutor.h"

#include <functional>
#include <memory>

namespace fv_transfers {

// A task that runs one function. Work of a file other than its preparation gets one of its own:
// queued on the file itself it would merge with a waiting preparation and take its parameters.
class CFunctionTask : public CTrasfersAsyncTasksExecutor::IAsyncTask {
public:
    using Body = std::function<dt_error(const CStopToken&)>;

    explicit CFunctionTask(Body body);

    dt_error exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>& params,
                  const CStopToken& stop) override;

private:
    const Body m_body;
};

} // namespace fv_transfers
