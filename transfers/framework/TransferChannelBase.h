#pragma once

#include "core/base/DtError.h"
#include "core/http/CurlConnection.h"
#include "core/log/LogPrefix.h"
#include "framework/ChannelAttempts.h"
#include "framework/ChannelDataLoop.h"
#include "framework/ChannelDescription.h"
#include "framework/ChannelHooks.h"
#include "framework/ChannelRun.h"
#include "framework/ChannelStateMachine.h"
#include "framework/RetryPolicy.h"
#include "framework/TransferBufferManager.h"
#include "framework/TransferChannel.h"

#include <Poco/Net/HTTPRequest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace fv_transfers {

// What upload and download channels share, as parts the channel owns: its state machine
// (`CChannelStateMachine`: the state the engine drives, its events, the waits it ends), the run's
// attempts (`CChannelAttempts`: the local file, the connection, the retry policy), the data loop
// that moves bytes through pool buffers (`CChannelDataLoop`: speed limit, range digest, progress)
// and the runs themselves (`CChannelRun`). Derived channels fill in the hooks, which the parts
// call through `IChannelHooks`.
//
// Each run is carried by a worker of the seams' run pool (or, without one, by a thread of the
// channel's own), as its `CChannelRun` keeps it. A derived channel must call shutdown() in its
// destructor: the run calls the hooks, which are gone once the base destructor runs.
class CTransferChannelBase : public ITransferChannel, protected IChannelHooks {
public:
    using ConnectAction = IChannelHooks::ConnectAction;
    static constexpr int kMaxRedirectsPerAttempt = CRetryPolicy::kMaxRedirectsPerAttempt;
    static constexpr int kMaxRefreshesPerAttempt = CRetryPolicy::kMaxRefreshesPerAttempt;

    CTransferChannelBase(const std::string& url, const ChannelDescription& description, ITransferFile* ownerFile,
                         int channelNumber, std::shared_ptr<ITransferBufferManager> bufferManager,
                         ChannelSeams seams = {});
    ~CTransferChannelBase() override;
    CTransferChannelBase(const CTransferChannelBase&) = delete;
    CTransferChannelBase& operator=(const CTransferChannelBase&) = delete;

    void setMaxRetries(int maxRetries) override;
    void setSpeedLimit(unsigned bytesPerSecond) override;
    void setTimeouts(const ChannelTimeouts& timeouts) override;
    void setUrl(const std::string& url) override;
    dt_error start() override;
    void stop() override;
    bool isRunning() override;
    void stopAsync(std::function<void(int)> completion) override;
    void pause() override;
    void resume() override;
    bool isPaused() override;
    std::uint64_t getOffset() override;
    ITransferFile* getOwnerFile() override;
    void setOwnerFile(ITransferFile* file) override;

protected:
    // Called before each attempt; a failure ends the run (13: {2, 3}, else {2, 6}), unless the
    // state left running meanwhile: a hook that waits for its owner hands connection.interrupted
    // in, so that a stop, cancel or pause ends that wait too.
    dt_error prepare() override { return dt_success; }
    // Told the failure of a connect, of the request or of afterRequestSent.
    ConnectAction mapConnectError(dt_error) override { return ConnectAction::failed; }
    // Whether a refreshed URL would still be tried in this attempt: a hook asks before it costs
    // the owner a refresh whose URL would never be used.
    bool mayRefreshUrl() const { return m_attempts.mayRefreshUrl(); }
    // Fills the request head; `transferred` bytes of the range are already in place.
    void prepareRequest(Poco::Net::HTTPRequest&, std::uint64_t) override {}
    // After the head went out: a body to send, an answer head to read. A failure goes to
    // mapConnectError.
    dt_error afterRequestSent() override { return dt_success; }
    // After the whole range moved: the answer, the digest. A failure fails the attempt.
    dt_error finishTransfer() override { return dt_success; }
    // Produces up to `size` bytes. 0 bytes with success means "nothing yet" (the source already
    // waited); a source that ends before the range does must return an error.
    dt_error readData(ILocalFile& file, void* buffer, std::uint64_t size, std::uint64_t& got) override = 0;
    // Consumes up to `size` bytes, reporting only those it really moved in `done`.
    dt_error writeData(ILocalFile& file, const void* buffer, std::uint64_t size, std::uint64_t& done) override = 0;
    // Whether a failed or interrupted attempt continues from the bytes already moved.
    bool supportsPartialRetry() override = 0;
    unsigned openMode() override = 0;
    // A file already open for the channel, used by its attempts as it stands (neither opened,
    // moved nor closed by them); null: each attempt opens the channel's path.
    std::shared_ptr<ILocalFile> openedFile() override { return nullptr; }
    // Whether the attempt sends a request; false goes straight to finishTransfer (a range with
    // nothing left to fetch).
    bool needsRequest() override { return true; }
    // Told 1, 2, 3, 4 and 5 at the transitions of the run.
    void onStateChanged(State state) override = 0;
    // Told the result of a run about to end, before its end event: what the next run needs of
    // this one must be stored here.
    void beforeRunEnds(dt_error) override {}

    // Ends the run (as cancelled unless a stop is pending) and waits until it has ended.
    void shutdown();
    // The file position of the next byte of the range to move.
    std::uint64_t filePosition() const { return m_data.position(); }
    std::uint64_t rangeSize() const { return m_data.size(); }
    // Bytes of the range moved and kept. A channel built from a checkpoint sets them before its
    // first start; they are not reported as progress (the owner counts them already), but a
    // range that starts over takes them back with the rest.
    std::uint64_t bytesDone() const { return m_data.done(); }
    void setBytesDone(std::uint64_t done);
    // The range starts over from its first byte; the progress reported is taken back.
    void takeBackProgress();
    // Raises rangeMovedEvent: every byte of the range moved and the connection was let go.
    void reportRangeMoved();
    // Lower-case hex MD5 of the bytes of the range moved so far; ends the digest, so that the
    // next attempt rebuilds it from the file.
    std::string takeRangeMd5Hex();
    std::string currentUrl();
    // "Channel url: <url>. Offset: <offset>", as the log lines name a channel.
    std::string describe();
    const CLogPrefix& logPrefix() const { return m_logPrefix; }

    // The connection of the attempt in progress; the run's own, like the hooks that use it.
    CCurlConnection& connection() { return m_attempts.connection(); }
    // Whether the data loop keeps the digest of the range's bytes (takeRangeMd5Hex), rebuilt from
    // the file when an attempt continues a range; set from the run's hooks or before a start.
    bool md5Enabled() const { return m_data.md5Enabled(); }
    void setMd5Enabled(bool enabled) { m_data.setMd5Enabled(enabled); }

private:
    // The body of a run: its attempts, then the completions told of its end.
    void run();
    // Logs "<verb> <kind> of a channel. <describe()>" for a channel with a kind.
    void logControl(const char* verb);

    ITransferFile* m_ownerFile; // under the state lock
    const std::string m_kind;
    const CLogPrefix m_logPrefix;
    CChannelStateMachine m_states;
    CChannelDataLoop m_data;
    CChannelAttempts m_attempts;
    CChannelRun m_run;
};

} // namespace fv_transfers
