#pragma once

#include "core/http/HttpResponseFetcher.h"
#include "db/DownloadChannelsDbInfo.h"
#include "download/DownloadUrlSource.h"
#include "framework/RangeReadBack.h"
#include "framework/TransferChannelBase.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace fv_transfers {

// The byte range a download channel fetches into the file's temp file.
struct DownloadChannelParams {
    std::string tempPath; // UTF-8
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    // The size listed for the whole object: an answer that names another total fails the
    // range for good (dt_size_mismatch), as the file's size and progress rest on it.
    std::uint64_t objectSize = 0;
    std::string expectedMd5; // hex of the range's MD5; empty: not checked
    // Bytes of the range already durable in the temp file (the stored checkpoint).
    std::uint64_t checkpoint = 0;
    // A new channel stores its row; a restored one, or one whose file stores the whole plan in
    // one transaction, does not.
    bool storeRow = true;
    // The state the range's row holds when known (-1: not known): writing it again is left out.
    int storedState = -1;
    // The file stores the range's end with its own rows (it removes them in the same commit):
    // the channel does not write "done" itself.
    bool endStoredByFile = false;
    // The temp file, already open for reading and writing, that the channel's attempts use instead
    // of opening it, until its first run ends; null: each attempt opens it.
    std::shared_ptr<ILocalFile> tempFile = nullptr;
};

// How often the bytes written are made durable and counted in the channel's row, and how many
// of a range with an MD5 are handed at a time to be made durable and read back while the rest
// still arrives.
struct DownloadCheckpointPolicy {
    std::uint64_t bytes = 64ull * 1024 * 1024;
    std::chrono::steady_clock::duration interval = std::chrono::seconds(10);
    std::uint64_t readBackBytes = 32ull * 1024 * 1024;
};

// One byte range of a download as a ranged GET. Every request asks for the rest of the range
// and only an answer that is exactly that range of an object of the listed size is written;
// redirects and refused signed URLs are followed within the base's caps. What the row says is
// always true of the temp file: a checkpoint counts only synced bytes, it is lowered before a
// range restarts, and stateCompleted is stored only after the range was synced and the MD5 of its
// bytes, read back from the file, matched. The bytes of a range with an MD5 are read back while
// later ones arrive (CRangeReadBack), each after a sync that covers it; a channel built with its
// whole range as checkpoint (restored as written) reads it back before it asks for any byte, and
// fetches it again when it no longer matches.
class CDownloadChannel : public CTransferChannelBase {
public:
    // `file` names the file in the log and the rows; `urlSource` gives the URL; either may be
    // the same object. `rows` may be null (nothing stored).
    CDownloadChannel(const DownloadChannelParams& params, ITransferFile* file, IDownloadUrlSource* urlSource,
                     int channelNumber, std::shared_ptr<ITransferBufferManager> bufferManager,
                     std::shared_ptr<CDownloadChannelsDbInfo> rows, ChannelSeams seams = {},
                     DownloadCheckpointPolicy checkpoints = {});
    ~CDownloadChannel() override;

    dt_error start() override;
    // A file that lets its channels go clears its URL source with it.
    void setOwnerFile(ITransferFile* file) override;
    void setExpectedMd5(const std::string& md5);

protected:
    dt_error prepare() override;
    ConnectAction mapConnectError(dt_error error) override;
    void prepareRequest(Poco::Net::HTTPRequest& request, std::uint64_t transferred) override;
    dt_error afterRequestSent() override;
    dt_error finishTransfer() override;
    dt_error readData(ILocalFile& file, void* buffer, std::uint64_t size, std::uint64_t& got) override;
    dt_error writeData(ILocalFile& file, const void* buffer, std::uint64_t size, std::uint64_t& done) override;
    std::shared_ptr<ILocalFile> openedFile() override { return m_openedFile; }
    bool supportsPartialRetry() override { return true; }
    unsigned openMode() override { return openReadWrite; }
    bool needsRequest() override { return bytesDone() < rangeSize(); }
    void onStateChanged(State state) override;
    void beforeRunEnds(dt_error result) override;

private:
    // An answer that is not the range but tells the request loop where to go on.
    enum class Detour {
        none,
        redirect,  // the channel took the answer's Location as its URL
        forbidden, // the URL was refused: a signed URL that expired
    };

    dt_error judgeResponse(const Poco::Net::HTTPResponse& response);
    dt_error followRedirect(const Poco::Net::HTTPResponse& response);
    dt_error acceptPartialContent(const Poco::Net::HTTPResponse& response);
    // False, logged, when a Content-Range names a total other than the listed size.
    bool sizeAsListed(const std::string& contentRange);
    dt_error acceptWholeContent(const Poco::Net::HTTPResponse& response);
    // Reads the answer into `buffer` until it is full, or the stream pauses for the gather time,
    // ends or fails.
    dt_error gather(char* buffer, std::size_t size, std::size_t& received);
    ConnectAction refreshUrl();
    IDownloadUrlSource* urlSource();
    std::string expectedMd5();
    // The current attempt's file, else the temp file opened into `own`; null when it cannot be.
    ILocalFile* rangeFile(std::unique_ptr<ILocalFile>& own);
    dt_error syncRange();
    dt_error syncRange(ILocalFile& file);
    dt_error verifyRange(ILocalFile& file, const std::string& expected);
    // The restored range read back before the first request: false when it no longer holds the
    // bytes of its MD5 (then it starts over), dt_interrupted when a state change cut it short.
    dt_error checkRestoredRange();
    void startWriteback(ILocalFile& file, std::uint64_t writtenFrom, std::uint64_t writtenTo);
    bool storeCheckpoint(ILocalFile& file, std::uint64_t bytesWritten);
    bool storeCheckpointValue(std::uint64_t bytesWritten);
    // Counts every byte written so far in the row, synced first, so that a run that ends
    // unfinished, or a pause that outlasts the process, resumes at its last byte.
    void checkpointWrittenBytes();

    const std::string m_tempPath;
    const std::uint64_t m_objectSize;
    const std::shared_ptr<std::mutex> m_writeLock; // taken around each write, shared by the temp file's channels
    std::string m_fileId;
    std::shared_ptr<CDownloadChannelsDbInfo> m_rows;
    std::function<std::unique_ptr<ILocalFile>()> m_fileFactory;
    std::shared_ptr<ILocalFile> m_openedFile; // the channel thread's; the file's handle until a run ends
    ChannelSeams::Clock m_clock;
    const std::chrono::milliseconds m_gatherTime;
    const DownloadCheckpointPolicy m_checkpoints;
    const bool m_endStoredByFile;

    std::mutex m_mutex;
    IDownloadUrlSource* m_urlSource; // under m_mutex
    std::string m_expectedMd5;       // under m_mutex

    // The channel thread's own.
    std::unique_ptr<CHttpResponseFetcher> m_fetcher;
    IHttpResponseBodyFetcher* m_body = nullptr;
    Detour m_detour = Detour::none;      // of the answer the request loop has not yet been told of
    std::string m_sourceUrl;             // the URL the file last gave (before any redirect)
    std::uint64_t m_requestFirst = 0;    // first byte of the range the current request asked for
    bool m_checkpointLowered = true;     // the stored checkpoint was no higher than the request's start
    ILocalFile* m_attemptFile = nullptr; // the file of the current attempt once data moved
    std::uint64_t m_storedCheckpoint = 0;
    int m_storedState = -1; // what the row holds, when known
    std::uint64_t m_unsynced = 0;
    std::uint64_t m_writebackFrom = 0; // file offset up to which writeback was started
    std::chrono::steady_clock::time_point m_checkpointAt;
    CRangeReadBack m_readBack;
    bool m_readsBack = false;       // this attempt's range has an MD5: its bytes are read back
    bool m_restoredUnread = false;  // the whole range was restored as written and not yet read back
    bool m_restoredMatched = false; // it was read back and matched; no byte was written since
};

} // namespace fv_transfers
