#pragma once

#include "db/ChannelsDbInfo.h"
#include "db/FilesDbInfo.h"
#include "framework/TransferChannelBase.h"

#include <chrono>
#include <memory>

namespace fv_transfers {

class CTrasfersAsyncTasksExecutor;

// What an upload file takes from its surroundings; tests replace parts of it.
struct UploadFileEnvironment {
    std::shared_ptr<CTrasfersAsyncTasksExecutor> executor;
    // Null: the tables of the process's database.
    std::shared_ptr<CFilesDbInfo> files;
    std::shared_ptr<CChannelsDbInfo> channels;
    ChannelSeams channelSeams;
    // How long a channel waits for the file's URL refresh.
    std::chrono::milliseconds detailsWait{120000};
};

} // namespace fv_transfers
