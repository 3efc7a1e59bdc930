/*
 * Wraps one function as an executor task: exec runs it with the stop token and passes its result
 * back, ignoring the executor's parameters.
 */
#include "framework/FunctionTask.h"

namespace fv_transfers {

CFunctionTask::CFunctionTask(Body body) : m_body(std::move(body)) {}

dt_error CFunctionTask::exec(std::shared_ptr<CTrasfersAsyncTasksExecutor::IAsyncTaskParams>&, const CStopToken& stop)
{
    return m_body(stop);
}

} // namespace fv_transfers
