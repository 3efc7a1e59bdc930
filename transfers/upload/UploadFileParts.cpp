/*
 * Keeps an upload file's part plan, the channels that send it and the rows a restored file came
 * from. Stored channel rows become parts through fromRows, and parts become rows through rowsOf.
 * tile checks a plan against the file size. The adopt methods replace the parts and tell the URL
 * refresher which URL each part index holds. attach maps each channel's base address to its part,
 * so partOf can route channel reports back to a part.
 */
#include "upload/UploadFileParts.h"

#include "framework/TransferChannelBase.h"
#include "upload/UploadUrlRefresher.h"

#include <algorithm>

namespace fv_transfers {

void CUploadFileParts::restore(const CFilesDbInfo::FileInfo& row, const std::vector<CChannelsDbInfo::ChannelInfo>& rows)
{
    // The rows are kept as they came, so restored() can hand them back with a size.
    m_restoredRow = row;
    m_restoredChannels = rows;
    m_uploadId = row.UploadId;
}

RestoredUploadRows CUploadFileParts::restored(std::uint64_t size) const
{
    return RestoredUploadRows{m_restoredRow, m_restoredChannels, size};
}

std::vector<UploadPartState> CUploadFileParts::fromRows(std::vector<CChannelsDbInfo::ChannelInfo> rows)
{
    // Sorted by offset so parts are numbered 1, 2, 3 in file order whatever order the rows arrive
    // in. Rows at offsets 0 and 500 become parts 1 and 2.
    std::sort(rows.begin(), rows.end(),
              [](const CChannelsDbInfo::ChannelInfo& a, const CChannelsDbInfo::ChannelInfo& b) {
                  return a.LocalOffset < b.LocalOffset;
              });
    std::vector<UploadPartState> parts;
    for (const auto& channel : rows) {
        UploadPartState part;
        part.part =
            UploadPart{static_cast<std::uint32_t>(parts.size() + 1), channel.LocalOffset, channel.BytesToUpload};
        part.url = channel.Url;
        part.headers = channel.headers;
        part.urlExpires = channel.UrlExpires;
        // Only a stored stateCompleted marks the part sent; the raw state is kept alongside.
        part.done = channel.State == ITransferChannel::stateCompleted;
        part.storedState = static_cast<std::int32_t>(channel.State);
        parts.push_back(part);
    }
    return parts;
}

bool CUploadFileParts::tile(const std::vector<UploadPartState>& parts, std::uint64_t size)
{
    std::vector<UploadPart> plan;
    for (const auto& part : parts)
        plan.push_back(part.part);
    // Only offsets and sizes are checked; URLs and states play no part.
    return uploadPartsTile(plan, size);
}

std::vector<CChannelsDbInfo::ChannelInfo> CUploadFileParts::rowsOf(const std::string& fileUid,
                                                                   const std::vector<UploadPartState>& parts)
{
    std::vector<CChannelsDbInfo::ChannelInfo> rows;
    for (const UploadPartState& part : parts) {
        CChannelsDbInfo::ChannelInfo row;
        row.FileUid = fileUid;
        row.Url = part.url;
        row.LocalOffset = part.part.offset;
        row.BytesToUpload = part.part.size;
        // A part to send is stored as running: its channel starts on it, and writes no state of
        // its own until it leaves that one.
        row.State = part.done ? ITransferChannel::stateCompleted : ITransferChannel::stateRunning;
        row.headers = part.headers;
        row.UrlExpires = part.urlExpires;
        rows.push_back(row);
    }
    return rows;
}

bool CUploadFileParts::adoptRestored(const std::vector<UploadPartState>& parts, CUploadUrlRefresher& refresher)
{
    bool expired = false;
    m_parts = parts;
    // The refresher is reset to the part count before each index's URL is registered.
    refresher.restart(parts.size());
    for (std::size_t i = 0; i < parts.size(); ++i) {
        refresher.handedOut(parts[i].url, i);
        // Only parts still to send count, since a sent part's stale URL is never used. Once
        // expired is true, the check is not called for later parts.
        expired = expired || (!parts[i].done && CUploadUrlRefresher::expired(parts[i].url, parts[i].urlExpires));
    }
    return expired;
}

void CUploadFileParts::adoptOpened(const OpenedUpload& upload, CUploadUrlRefresher& refresher)
{
    m_uploadId = upload.uploadId;
    m_parts = upload.parts;
    refresher.restart(m_parts.size());
    for (std::size_t i = 0; i < m_parts.size(); ++i)
        refresher.handedOut(m_parts[i].url, i);
}

void CUploadFileParts::adoptRefreshed(const OpenedUpload& upload, bool forgetChannels, CUploadUrlRefresher& refresher)
{
    m_uploadId = upload.uploadId;
    // After the clear, partOf returns -1 for every old channel.
    if (forgetChannels)
        m_partOfChannel.clear();
    // Only the first min of the two counts is replaced. refused is cleared because the new URL has
    // not been refused.
    for (std::size_t i = 0; i < m_parts.size() && i < upload.parts.size(); ++i) {
        m_parts[i] = upload.parts[i];
        m_parts[i].refused = false;
        refresher.handedOut(m_parts[i].url, i);
    }
    refresher.restart(m_parts.size());
}

std::string CUploadFileParts::startOver()
{
    std::string oldUploadId;
    // The swap leaves m_uploadId empty. The channels and the channel map are left as they are.
    oldUploadId.swap(m_uploadId);
    m_parts.clear();
    return oldUploadId;
}

void CUploadFileParts::attach(const std::vector<std::shared_ptr<ITransferChannel>>& channels)
{
    m_partOfChannel.clear();
    for (std::size_t i = 0; i < channels.size(); ++i) {
        // Null entries, for parts already sent, get no map entry. The key is the channel's
        // CTransferChannelBase address, the same address that partOf is handed.
        if (channels[i])
            m_partOfChannel[static_cast<const void*>(dynamic_cast<CTransferChannelBase*>(channels[i].get()))] =
                static_cast<int>(i);
    }
    m_channels = channels;
}

void CUploadFileParts::forgetChannels()
{
    m_channels.clear();
    m_partOfChannel.clear();
}

int CUploadFileParts::partOf(const void* sender) const
{
    const auto found = m_partOfChannel.find(sender);
    return found == m_partOfChannel.end() ? -1 : found->second;
}

ITransferChannel* CUploadFileParts::channelOf(std::size_t part) const
{
    // No bounds check: part must be below the number of attached channels.
    return m_channels[part].get();
}

void CUploadFileParts::collectRunning(std::vector<std::shared_ptr<ITransferChannel>>& list) const
{
    // Bounded by both sizes. Null channels and sent parts are skipped.
    for (std::size_t i = 0; i < m_channels.size() && i < m_parts.size(); ++i)
        if (m_channels[i] && !m_parts[i].done)
            list.push_back(m_channels[i]);
}

void CUploadFileParts::forgetUnsentUrls()
{
    for (UploadPartState& part : m_parts) {
        // Sent parts keep their URL and headers; only unsent ones are cleared.
        if (part.done)
            continue;
        part.url.clear();
        part.headers.clear();
    }
}

bool CUploadFileParts::markRefused(const std::string& url, int part)
{
    // A negative part, such as partOf's -1, is rejected. A URL other than the part's current one
    // is a stale report and changes nothing.
    if (part < 0 || m_parts[static_cast<std::size_t>(part)].url != url)
        return false;
    m_parts[static_cast<std::size_t>(part)].refused = true;
    return true;
}

bool CUploadFileParts::allSent() const
{
    // Also true for an empty plan.
    return std::all_of(m_parts.begin(), m_parts.end(), [](const UploadPartState& part) { return part.done; });
}

} // namespace fv_transfers
