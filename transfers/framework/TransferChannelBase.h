#pragma once

#include "core/base/DtError.h"
#include "core/http/CurlConnection.h"
#include "core/log/LogPrefix.h"
#include "framework/BufferMngrTimeLimitted.h"
#include "framework/ChannelDescription.h"
#include "framework/ChannelRun.h"
#include "framework/RangeDigest.h"
#include "framework/RetryPolicy.h"
#include "framework/SpeedLimiter.h"
#include "framework/TransferBufferManager.h"
#include "framework/TransferChannel.h"

#include <Poco/Net/HTTPRequest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fv_transfers {

// What upload and download channels share: the state machine the engine drives, the run loop,
// the local file, and the data loop that moves bytes through pool buffers. Its parts: the retry
// policy bounds the attempts, the speed limiter paces the data loop, the range digest follows
// the bytes moved. Derived channels fill in the hooks.
//
// Each run is carried by a worker of the seams' run pool (or, without one, by a thread of the
// channel's own), as its `CChannelRun` keeps it. A derived channel must call shutdown() in its
// destructor: the run calls the hooks, which are gone once the base destructor runs.
class CTransferChannelBase : public ITransferChannel {
public:
    // What mapConnectError makes of a failed connection or request.
    enum class ConnectAction {
        redirected, // the channel now holds the new URL: try again at once
        failed,     // the attempt failed
        refreshed,  // the owner gave a fresh URL: try again at once
    };
    static constexpr int kMaxRedirectsPerAttempt = CRetryPolicy::kMaxRedirectsPerAttempt;
    static constexpr int kMaxRefreshesPerAttempt = CRetryPolicy::kMaxRefreshesPerAttempt;

    // How the local file is opened.
    enum OpenMode : unsigned { openRead = 0, openReadWrite = 1 };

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
    virtual dt_error prepare() { return dt_success; }
    // Told the failure of a connect, of the request or of afterRequestSent.
    virtual ConnectAction mapConnectError(dt_error) { return ConnectAction::failed; }
    // Whether a refreshed URL would still be tried in this attempt: a hook asks before it costs
    // the owner a refresh whose URL would never be used.
    bool mayRefreshUrl() const { return m_retries.mayRefresh(); }
    // Fills the request head; `transferred` bytes of the range are already in place.
    virtual void prepareRequest(Poco::Net::HTTPRequest&, std::uint64_t) {}
    // After the head went out: a body to send, an answer head to read. A failure goes to
    // mapConnectError.
    virtual dt_error afterRequestSent() { return dt_success; }
    // After the whole range moved: the answer, the digest. A failure fails the attempt.
    virtual dt_error finishTransfer() { return dt_success; }
    // Produces up to `size` bytes. 0 bytes with success means "nothing yet" (the source already
    // waited); a source that ends before the range does must return an error.
    virtual dt_error readData(ILocalFile& file, void* buffer, std::uint64_t size, std::uint64_t& got) = 0;
    // Consumes up to `size` bytes, reporting only those it really moved in `done`.
    virtual dt_error writeData(ILocalFile& file, const void* buffer, std::uint64_t size, std::uint64_t& done) = 0;
    // Whether a failed or interrupted attempt continues from the bytes already moved.
    virtual bool supportsPartialRetry() = 0;
    virtual unsigned openMode() = 0;
    // A file already open for the channel, used by its attempts as it stands (neither opened,
    // moved nor closed by them); null: each attempt opens the channel's path.
    virtual std::shared_ptr<ILocalFile> openedFile() { return nullptr; }
    // Whether the attempt sends a request; false goes straight to finishTransfer (a range with
    // nothing left to fetch).
    virtual bool needsRequest() { return true; }
    // Told 1, 2, 3, 4 and 5 at the transitions of the run.
    virtual void onStateChanged(State state) = 0;
    // Told the result of a run about to end, before its end event: what the next run needs of
    // this one must be stored here.
    virtual void beforeRunEnds(dt_error) {}

    // Ends the run (as cancelled unless a stop is pending) and waits until it has ended.
    void shutdown();
    // The file position of the next byte of the range to move.
    std::uint64_t filePosition() const { return m_offset + m_done; }
    std::uint64_t rangeSize() const { return m_size; }
    // Bytes of the range moved and kept. A channel built from a checkpoint sets them before its
    // first start; they are not reported as progress (the owner counts them already), but a
    // range that starts over takes them back with the rest.
    std::uint64_t bytesDone() const { return m_done; }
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
    CCurlConnection& connection() { return m_connection; }
    // Whether the data loop keeps the digest of the range's bytes (takeRangeMd5Hex), rebuilt from
    // the file when an attempt continues a range; set from the run's hooks or before a start.
    bool md5Enabled() const { return m_md5Enabled; }
    void setMd5Enabled(bool enabled) { m_md5Enabled = enabled; }

private:
    void run();
    // Logs "<verb> <kind> of a channel. <describe()>" for a channel with a kind.
    void logControl(const char* verb);
    // What one attempt ended with, and so what the run does next.
    enum class AttemptEnd {
        done,         // the range moved and was finished
        stopped,      // a stop request ended it
        cancelled,    // a cancel request ended it
        stateChanged, // a pause, or a state change that cut a wait short: not a failed attempt
        retry,        // it failed; the next attempt follows the back-off
        gaveUp,       // it failed for good: the run ends errored
    };
    // How a run that gave up ends.
    struct Failure {
        dt_error result = dt_general_error;
        FileErrorCode outcome = fileErrorUnspecified;
    };
    // Attempts until one ends the run: its result, and in `outcome` what an errored end reports.
    dt_error runAttempts(FileErrorCode& outcome);
    AttemptEnd attempt(Failure& failure);
    // What an attempt that got as far as a request (or was refused one) ended with.
    AttemptEnd judgeAttempt(dt_error connected, dt_error result, Failure& failure);
    AttemptEnd countFailure(dt_error connected, dt_error result, Failure& failure);
    static AttemptEnd giveUp(Failure& failure, dt_error result, FileErrorCode outcome);
    void endRun(dt_error result, FileErrorCode outcome);
    void raiseState(State state, FileErrorCode outcome);
    void raiseStateNoThrow(State state, FileErrorCode outcome);
    void reportProgress(std::int64_t bytes);
    void waitPaused();
    // Waits up to `duration`, or until the state leaves running; false when it left.
    bool waitWhileRunning(std::chrono::steady_clock::duration duration);
    bool stateIs(State state) const { return m_state.load() == state; }
    // The connection's interrupt check: true, remembering the state, once the state left running.
    bool noteInterruption();
    // Whether a state change ended the attempt's last wait or holds now.
    bool stateChanged() const { return m_interruptedBy != stateRunning || !stateIs(stateRunning); }
    // The result that answers a state change that interrupted a wait; `result` when none did.
    dt_error interruptionOr(dt_error result) const;
    // Compare-and-swap under the lock, waking every wait; false when the state was not `from`.
    bool changeState(State from, State to);

    // `alreadyOpen`: a file handed down open, only moved to the channel's position.
    dt_error openFile(ILocalFile& file, bool alreadyOpen);
    dt_error connectAndRequest();
    dt_error initiateConnection();
    bool syncDigest(ILocalFile& file);
    dt_error transferData(ILocalFile& file);
    dt_error moveChunk(ILocalFile& file, CBufferMngrTimeLimitted& buffers, std::uint64_t chunk);
    std::uint64_t allowedBytes(std::uint64_t wanted);
    void logBufferShortage(const std::string& text);

    CCurlConnection m_connection;
    bool m_md5Enabled = true;
    mutable std::mutex m_lock; // the state lock: inside the run's join and run locks
    std::condition_variable m_wake;
    std::atomic<State> m_state{stateNew};
    State m_lastEventState = stateNew;
    State m_expectedEndState = stateRunning; // under m_lock
    std::string m_url;                       // under m_lock
    ChannelTimeouts m_timeouts;              // under m_lock; 0 keeps the connection's own
    ITransferFile* m_ownerFile;              // under m_lock
    const std::uint64_t m_offset;
    const std::uint64_t m_size;
    const std::string m_localPath;
    const std::string m_kind;
    std::string m_fileId;
    CLogPrefix m_logPrefix;
    std::shared_ptr<ITransferBufferManager> m_bufferManager;
    ChannelSeams m_seams;
    CChannelRun m_run;

    // The run's own, touched only by the thread carrying it (or before it starts).
    bool m_partial = false;
    State m_interruptedBy = stateRunning; // the state that interrupted a wait of this attempt
    std::uint64_t m_done = 0;             // bytes of the range moved and kept
    std::uint64_t m_reported = 0;         // of them, reported through progressEvent
    CRetryPolicy m_retries;               // its maximum under m_lock, taken only while no run is in progress
    CSpeedLimiter m_limiter;              // its limit from any thread
    CRangeDigest m_digest;
    std::chrono::steady_clock::time_point m_lastShortageLog;
    std::uint64_t m_shortages = 0;
};

} // namespace fv_transfers
