#pragma once

#include "core/base/WorkerPool.h"

#include <string>

namespace fv_transfers {

// `options` with its problems logged under `owner`'s name: a job that threw as an error, a worker
// that could not start as a warning.
CWorkerPool::Options withProblemsLogged(CWorkerPool::Options options, const std::string& owner);

} // namespace fv_transfers
