#pragma once

#include "framework/TransferChannel.h"

#include <map>
#include <memory>
#include <optional>

namespace fv_transfers {

class CEngineCommandQueue;

// One listener per channel the engine has started, attached to its events once and detached when
// the channel leaves the engine. It posts the channel itself, so a command never meets a reused
// address. Besides, it keeps what the engine last told the channel: its speed limit, and whether
// it has moved its range since its last start. Not locked: its owner's lock guards it.
class CChannelListeners {
public:
    using ChannelPtr = std::shared_ptr<ITransferChannel>;

    explicit CChannelListeners(CEngineCommandQueue& queue);
    ~CChannelListeners();
    CChannelListeners(const CChannelListeners&) = delete;
    CChannelListeners& operator=(const CChannelListeners&) = delete;

    // Attaches a listener; a channel that has one is started again: it moves bytes until it
    // reports otherwise.
    void attach(const ChannelPtr& channel);
    // Waits for a delivery in flight, which only posts a command.
    void detach(const ChannelPtr& channel);
    void detachAll();

    // Notes that the channel reported its range moved; false when it has no listener.
    bool markRangeMoved(const ChannelPtr& channel);
    // Whether the channel still moves bytes: it has not reported its range moved.
    bool movesBytes(const ChannelPtr& channel) const;
    // Whether the limit must be handed over: a channel with a listener keeps its last one, which
    // is neither handed over nor logged again. Notes the new one.
    bool changeSpeedLimit(const ChannelPtr& channel, unsigned bytesPerSecond);

private:
    struct Listener;

    CEngineCommandQueue& m_queue;
    std::map<const ITransferChannel*, std::unique_ptr<Listener>> m_listeners;
};

} // namespace fv_transfers
