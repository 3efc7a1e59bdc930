#pragma once

#include "db/DbHolder.h"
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

    // Fills the tables left null with the process database's, as the holder's getters give them.
    void useProcessDatabase(std::shared_ptr<FilesTable> (CDbHolder::*filesOf)() const,
                            std::shared_ptr<ChannelsTable> (CDbHolder::*channelsOf)() const)
    {
        if (files && channels)
            return;
        const std::shared_ptr<CDbHolder> holder = CDbHolder::getInstance();
        if (!files)
            files = ((*holder).*filesOf)();
        if (!channels)
            channels = ((*holder).*channelsOf)();
    }
};

} // namespace fv_transfers
