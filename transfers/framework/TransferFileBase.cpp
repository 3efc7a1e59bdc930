/*
 * Holds the file-side logic shared by both transfer directions, with each accessor taking fileLock
 * for its whole read or write. forEachChannel works on a copy taken under the lock and releases it
 * before any callback runs. endFile runs the caller's release step, then stops every listed
 * channel. countProgressLocked and fileStateLocked expect the caller to already hold fileLock;
 * they keep the byte count and the tracker in step and turn them into a snapshot for the group.
 */
#include "framework/TransferFileBase.h"

#include "core/log/FvTransfersLogger.h"
#include "core/log/LogLinesTogether.h"
#include "framework/TransferChannel.h"

#include <algorithm>
#include <exception>

namespace fv_transfers {

void CTransferFileBase::callLocked()
{
    std::lock_guard<std::mutex> guard(fileLock);
    markReleased();
}

void CTransferFileBase::getActiveChannels(std::vector<std::shared_ptr<ITransferChannel>>& list)
{
    std::lock_guard<std::mutex> guard(fileLock);
    channels.getAllWithState(list, ITransferChannel::stateRunning);
}

bool CTransferFileBase::isReleased()
{
    std::lock_guard<std::mutex> guard(fileLock);
    return released;
}

void CTransferFileBase::forEachChannel(const ChannelFunction& function)
{
    CFileChannelsInfo::ChannelList copy;
    {
        std::lock_guard<std::mutex> guard(fileLock);
        // Only the copy is made under the lock, so `function` may lock fileLock itself or change
        // the list without deadlocking.
        channels.getAllChannels(copy);
    }
    for (const auto& channel : copy)
        function(channel);
}

void CTransferFileBase::markReleased()
{
    released = true;
}

void CTransferFileBase::endFile(const char* fileClass, const std::function<void()>& release)
{
    try {
        release();
        // No other thread reaches the file any more: the list is read without its lock.
        CFileChannelsInfo::ChannelList list;
        channels.getAllChannels(list);
        for (const auto& channel : list)
            channel->stop();
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Exception caught in destructor of " << fileClass << ": " << e.what());
    }
}

void CTransferFileBase::countProgressLocked(std::uint64_t& bytes, std::int64_t delta)
{
    // Clamped at zero so that a take-back never wraps: bytes 100 with delta -150 subtracts
    // min(100, 150) = 100 and leaves 0.
    if (delta < 0)
        bytes -= std::min<std::uint64_t>(bytes, static_cast<std::uint64_t>(-delta));
    else
        bytes += static_cast<std::uint64_t>(delta);
    // The tracker gets the full signed delta, even where the byte count was clamped.
    tracker.AddData(delta);
}

TransferFileState CTransferFileBase::fileStateLocked(const std::string& fileId, std::int32_t state,
                                                     std::int32_t errorCode, std::uint64_t bytesDone,
                                                     std::uint64_t bytesTotal)
{
    TransferFileState snapshot;
    snapshot.fileId = fileId;
    snapshot.state = state;
    snapshot.errorCode = errorCode;
    snapshot.bytesTransferred = bytesDone;
    snapshot.bytesTotal = bytesTotal;
    {
        // A snapshot taken before the first speed sample warns three times; one write carries them.
        const CLogLinesTogether together;
        snapshot.bytesTransferredPerSecond = tracker.GetLastTransferSpeed();
        snapshot.estimatedEta = tracker.GetEtaMs();
    }
    // An empty total counts as fully done; otherwise, for example, 50 of 200 bytes gives 25.0.
    snapshot.percentTransferred =
        bytesTotal == 0 ? 100.0f
                        : static_cast<float>(static_cast<double>(bytesDone) * 100.0 / static_cast<double>(bytesTotal));
    return snapshot;
}

std::string CTransferFileBase::logPrefixOf(const std::string& fileId)
{
    return "[File " + fileId + "] ";
}

} // namespace fv_transfers
