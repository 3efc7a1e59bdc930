/*
 * Turns each started channel's state and range-moved events into engine commands on the queue,
 * through one listener per channel keyed by its address. attach subscribes a new listener to both
 * events, or for a known channel only clears its range-moved flag, so no channel is subscribed
 * twice. detach and detachAll unsubscribe a live channel before dropping its listener.
 */
#include "framework/ChannelListeners.h"

#include "framework/EngineCommandQueue.h"

#include <Poco/Delegate.h>

#include <utility>

namespace fv_transfers {

// Runs on the channel's thread: only posts the matching command.
struct CChannelListeners::Listener {
    CEngineCommandQueue& queue;
    std::weak_ptr<ITransferChannel> channel;
    // Empty until the first changeSpeedLimit, so the first limit is always handed over.
    std::optional<unsigned> speedLimit; // the last one handed over
    bool rangeMoved = false;            // since its last start

    void onStateChanged(const void*, ITransferChannel::StateEventData& data)
    {
        // Only errored, completed and paused become commands; other states post nothing.
        switch (data.state) {
        case ITransferChannel::stateErrored: post<EngineChannelErrored>(); break;
        case ITransferChannel::stateCompleted: post<EngineChannelCompleted>(); break;
        case ITransferChannel::statePaused: post<EngineChannelPaused>(); break;
        default: break;
        }
    }

    void onRangeMoved(const void*, Poco::UInt64&) { post<EngineChannelMoved>(); }

    template <typename Command> void post()
    {
        // A channel already destroyed posts nothing; the command carries its own reference to the
        // channel.
        if (ChannelPtr owned = channel.lock())
            queue.push(Command{std::move(owned)});
    }

    void detachFrom(ITransferChannel& from)
    {
        from.stateEvent -= Poco::delegate(this, &Listener::onStateChanged);
        from.rangeMovedEvent -= Poco::delegate(this, &Listener::onRangeMoved);
    }
};

CChannelListeners::CChannelListeners(CEngineCommandQueue& queue) : m_queue(queue) {}

CChannelListeners::~CChannelListeners()
{
    detachAll();
}

void CChannelListeners::attach(const ChannelPtr& channel)
{
    // operator[] inserts an empty slot for an unknown channel, filled below.
    auto& listener = m_listeners[channel.get()];
    // Already subscribed: only the flag is reset, so events are not delivered twice.
    if (listener) {
        listener->rangeMoved = false;
        return;
    }
    listener.reset(new Listener{m_queue, channel, std::nullopt});
    channel->stateEvent += Poco::delegate(listener.get(), &Listener::onStateChanged);
    channel->rangeMovedEvent += Poco::delegate(listener.get(), &Listener::onRangeMoved);
}

void CChannelListeners::detach(const ChannelPtr& channel)
{
    auto it = m_listeners.find(channel.get());
    if (it == m_listeners.end())
        return;
    it->second->detachFrom(*channel);
    m_listeners.erase(it);
}

void CChannelListeners::detachAll()
{
    for (auto& entry : m_listeners)
        if (ChannelPtr channel = entry.second->channel.lock())
            entry.second->detachFrom(*channel);
    m_listeners.clear();
}

bool CChannelListeners::markRangeMoved(const ChannelPtr& channel)
{
    const auto it = m_listeners.find(channel.get());
    if (it == m_listeners.end())
        return false;
    it->second->rangeMoved = true;
    return true;
}

bool CChannelListeners::movesBytes(const ChannelPtr& channel) const
{
    const auto it = m_listeners.find(channel.get());
    // A channel without a listener counts as moving bytes.
    return it == m_listeners.end() || !it->second->rangeMoved;
}

bool CChannelListeners::changeSpeedLimit(const ChannelPtr& channel, unsigned bytesPerSecond)
{
    const auto it = m_listeners.find(channel.get());
    if (it == m_listeners.end())
        return true;
    // Example: last limit 1000, new 1000 gives false; new 2000 is noted and gives true.
    if (it->second->speedLimit == bytesPerSecond)
        return false;
    it->second->speedLimit = bytesPerSecond;
    return true;
}

} // namespace fv_transfers
