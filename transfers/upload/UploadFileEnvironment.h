#pragma once

#include "db/ChannelsDbInfo.h"
#include "db/FilesDbInfo.h"
#include "framework/TransferFileEnvironment.h"

#include <chrono>
#include <memory>

namespace fv_transfers {

class CSharedFolderSync;
class CTrasfersAsyncTasksExecutor;

// What an upload file takes from its surroundings; tests replace parts of it.
struct UploadFileEnvironment : TransferFileEnvironment<CFilesDbInfo, CChannelsDbInfo> {
    std::shared_ptr<CTrasfersAsyncTasksExecutor> executor;
    std::chrono::milliseconds detailsWait = kDefaultRefreshWait;
    // Where completed files gather to store their completions in one commit; null: the process's.
    std::shared_ptr<CSharedFolderSync> completions;
};

} // namespace fv_transfers
