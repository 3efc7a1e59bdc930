#pragma once

#include "framework/FileChannelsInfo.h"
#include "framework/TransferFile.h"
#include "framework/TransferProgressTracker.h"
#include "records/TransferFileState.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace fv_transfers {

// The lock-holding base of every transfer file: the released flag that tells the file's pending
// work to give up, the file's channel list and its progress tracker under the file's lock, and
// what both directions do alike with them.
class CTransferFileBase : public virtual ITransferFile {
public:
    using ChannelFunction = std::function<void(const std::shared_ptr<ITransferChannel>&)>;

    void callLocked() override;
    void getActiveChannels(std::vector<std::shared_ptr<ITransferChannel>>& channels) override;

    bool isReleased();
    // Calls `function` once per channel of a copy of the list, in list order, without the file's
    // lock, so that it may change the list. Must not be called under fileLock.
    void forEachChannel(const ChannelFunction& function);

protected:
    // Under fileLock.
    virtual void markReleased();
    // For a file's destructor: runs `release`, then stops the channels, as no channel may call
    // into a file that is gone (a stop from the channel's own thread only asks). What throws is
    // logged under `fileClass`.
    void endFile(const char* fileClass, const std::function<void()>& release);
    // Under fileLock: counts a channel's progress (negative when bytes are taken back) into
    // `bytes` and the tracker.
    void countProgressLocked(std::uint64_t& bytes, std::int64_t delta);
    // Under fileLock: the file's state for its group, with the tracker's speed and time to go.
    TransferFileState fileStateLocked(const std::string& fileId, std::int32_t state, std::int32_t errorCode,
                                      std::uint64_t bytesDone, std::uint64_t bytesTotal);
    static std::string logPrefixOf(const std::string& fileId);
    // Under fileLock: cancelled by its group or released, the file takes on no further work.
    bool endedLocked() const { return cancelled || released; }

    bool released = false;
    bool cancelled = false; // under fileLock
    std::mutex fileLock;
    CFileChannelsInfo channels;       // under fileLock
    CTransferProgressTracker tracker; // under fileLock
};

} // namespace fv_transfers
