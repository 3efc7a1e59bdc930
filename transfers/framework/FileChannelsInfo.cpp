/*
 * Lists a file's channels with a state for each, in the order they were added and starting as
 * running. Lookups match by address with a linear scan.
 */
#include "framework/FileChannelsInfo.h"

#include <algorithm>

namespace fv_transfers {

void CFileChannelsInfo::addChannel(const std::shared_ptr<ITransferChannel>& channel)
{
    m_entries.push_back({channel, ITransferChannel::stateRunning});
}

void CFileChannelsInfo::getAllWithState(ChannelList& channels, ITransferChannel::State state) const
{
    for (const Entry& entry : m_entries)
        if (entry.channel && entry.state == state)
            channels.push_back(entry.channel);
}

std::uint32_t CFileChannelsInfo::getCountOfChannelsWithState(ITransferChannel::State state) const
{
    return static_cast<std::uint32_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                                    [state](const Entry& entry) { return entry.state == state; }));
}

void CFileChannelsInfo::getAllChannels(ChannelList& channels) const
{
    for (const Entry& entry : m_entries)
        if (entry.channel)
            channels.push_back(entry.channel);
}

void CFileChannelsInfo::setChannelState(const ITransferChannel* channel, ITransferChannel::State state)
{
    if (!channel)
        return; // would match an entry taken out
    for (Entry& entry : m_entries)
        if (entry.channel.get() == channel) {
            // Only the first entry with that address is updated.
            entry.state = state;
            return;
        }
}

std::shared_ptr<ITransferChannel> CFileChannelsInfo::takeCompleted(const ITransferChannel* channel)
{
    if (!channel)
        return nullptr;
    for (Entry& entry : m_entries)
        if (entry.channel.get() == channel)
            return entry.state == ITransferChannel::stateCompleted ? std::move(entry.channel) : nullptr;
    return nullptr;
}

} // namespace fv_transfers
