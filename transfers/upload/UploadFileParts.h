#pragma once

#include "core/rest/RestTypes.h"
#include "db/ChannelsDbInfo.h"
#include "db/FilesDbInfo.h"
#include "upload/UploadPlan.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

class CUploadUrlRefresher;
class ITransferChannel;

// One part of an upload file with what the service gave for it.
struct UploadPartState {
    UploadPart part;
    std::string url;
    RestHeaderList headers;
    std::int64_t urlExpires = CChannelsDbInfo::kUnknownUrlExpiry; // wall-clock seconds
    std::string md5Hex;                                           // empty: the channel digests
    bool done = false;
    bool refused = false;          // the storage answered 403 to this URL
    std::int32_t storedState = -1; // the state its rows were stored with; -1: unknown
};

// An upload opened at the service: its id (multipart) and the parts with their URLs.
struct OpenedUpload {
    std::string uploadId;
    std::vector<UploadPartState> parts;
};

// What a restored upload file's rows said, with the size the file was stored with.
struct RestoredUploadRows {
    CFilesDbInfo::FileInfo file;
    std::vector<CChannelsDbInfo::ChannelInfo> channels;
    std::uint64_t size = 0;
};

// An upload file's parts and their channels: which parts exist and what the service gave for
// each, which channel sends each, and the stored rows a restored file came from. The file calls
// it under its lock only; it calls nothing outside itself but the URL refresher it is handed.
class CUploadFileParts {
public:
    // A stored file: its rows, kept until its preparation checks them against the disk.
    void restore(const CFilesDbInfo::FileInfo& row, const std::vector<CChannelsDbInfo::ChannelInfo>& rows);
    RestoredUploadRows restored(std::uint64_t size) const;
    // The stored channels as parts numbered in file order.
    static std::vector<UploadPartState> fromRows(std::vector<CChannelsDbInfo::ChannelInfo> rows);
    // Whether the parts cover the file of `size` bytes end to end, without a gap or overlap.
    static bool tile(const std::vector<UploadPartState>& parts, std::uint64_t size);
    // The rows that store the parts of file `fileUid`.
    static std::vector<CChannelsDbInfo::ChannelInfo> rowsOf(const std::string& fileUid,
                                                            const std::vector<UploadPartState>& parts);
    // Whether rows of a plan of the file may be stored: none known stored are not removed.
    void mayHaveStoredRows(bool may) { m_mayHaveStoredRows = may; }
    bool mayHaveStoredRows() const { return m_mayHaveStoredRows; }

    // Takes restored parts as the file's own; whether a part still to send has an expired URL.
    bool adoptRestored(const std::vector<UploadPartState>& parts, CUploadUrlRefresher& refresher);
    // Takes the parts and id of an upload just opened.
    void adoptOpened(const OpenedUpload& upload, CUploadUrlRefresher& refresher);
    // Takes the URLs (and id) of an upload opened again for the same parts. What the old channels
    // of a multipart upload still report went to the old upload, so they are forgotten
    // (`forgetChannels`); a single part's channel goes on with the new URL.
    void adoptRefreshed(const OpenedUpload& upload, bool forgetChannels, CUploadUrlRefresher& refresher);
    // Forgets the plan for a new one; the old upload's id is returned, to be aborted.
    std::string startOver();

    // The channels built for the parts, by part (null for a part already sent).
    void attach(const std::vector<std::shared_ptr<ITransferChannel>>& channels);
    void forgetChannels();
    // The part the channel at `sender` (its base address) sends; -1 for no current channel.
    int partOf(const void* sender) const;
    ITransferChannel* channelOf(std::size_t part) const;
    // The channels of the parts still to send.
    void collectRunning(std::vector<std::shared_ptr<ITransferChannel>>& list) const;

    // A part without a URL waits for the refresh before its next attempt.
    void forgetUnsentUrls();
    // The storage refused `url`; false when it is not the current URL of a part (a URL already
    // replaced says nothing of the current one). `part` is the part it was handed to.
    bool markRefused(const std::string& url, int part);

    bool allSent() const;
    const std::string& uploadId() const { return m_uploadId; }
    const std::vector<UploadPartState>& list() const { return m_parts; }
    UploadPartState& at(std::size_t part) { return m_parts[part]; }

private:
    std::string m_uploadId;
    std::vector<UploadPartState> m_parts;
    std::map<const void*, int> m_partOfChannel;                // the channels' base addresses
    std::vector<std::shared_ptr<ITransferChannel>> m_channels; // by part; null when done
    CFilesDbInfo::FileInfo m_restoredRow;
    std::vector<CChannelsDbInfo::ChannelInfo> m_restoredChannels;
    bool m_mayHaveStoredRows = true;
};

} // namespace fv_transfers
