#pragma once

#include "db/ChannelsDbInfo.h"
#include "db/FilesDbInfo.h"
#include "framework/TransferFileEnvironment.h"

#include <chrono>
#include <memory>

namespace fv_transfers {

class CTrasfersAsyncTasksExecutor;

// What an upload file takes from its surroundings; tests replace parts of it.
struct UploadFileEnvironment : TransferFileEnvironment<CFilesDbInfo, CChannelsDbInfo> {
    std::shared_ptr<CTrasfersAsyncTasksExecutor> executor;
    std::chrono::milliseconds detailsWait = kDefaultRefreshWait;
};

} // namespace fv_transfers
