#pragma once

#include "framework/TransferChannelBase.h"

#include <chrono>
#include <memory>

namespace fv_transfers {

// What a transfer file of either direction takes from its surroundings; tests replace parts of
// it. Each direction adds what only it needs.
template <class FilesTable, class ChannelsTable> struct TransferFileEnvironment {
    // How long a channel waits for the file's URL refresh, unless a direction says otherwise.
    static constexpr std::chrono::milliseconds kDefaultRefreshWait{120000};

    // Null: the tables of the process's database.
    std::shared_ptr<FilesTable> files;
    std::shared_ptr<ChannelsTable> channels;
    ChannelSeams channelSeams;
};

} // namespace fv_transfers
