#include "framework/TransferChannelBase.h"

#include "core/base/DtError.h"
#include "core/base/ErrnoText.h"
#include "core/log/FvTransfersLogger.h"
#include "framework/TransferFile.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace fv_transfers {

namespace {

// How long a pool shortage is waited out before the next try.
constexpr std::chrono::milliseconds kShortageWait{10};
constexpr std::chrono::seconds kShortageLogInterval{10};

int clampMs(std::uint32_t ms)
{
    return static_cast<int>(std::min<std::uint32_t>(ms, std::numeric_limits<int>::max()));
}

// A hook's failure as a run-loop result: dt_interrupted, dt_paused and dt_cancelled mean a state
// change to the loop.
dt_error hookFailure(dt_error result)
{
    return result == dt_interrupted || result == dt_paused || result == dt_cancelled ? dt_general_error : result;
}

// What the loop answers a state that ended a transfer; dt_success for running.
dt_error resultOfState(ITransferChannel::State state)
{
    switch (state) {
    case ITransferChannel::stateStopRequested: return dt_interrupted;
    case ITransferChannel::statePaused: return dt_paused;
    case ITransferChannel::stateCancelRequested: return dt_cancelled;
    default: return dt_success;
    }
}

std::string fileUidOf(ITransferFile* file)
{
    std::string uid;
    if (file)
        file->getFileUid(uid);
    return uid;
}

CLogPrefix logPrefixOf(ITransferFile* file, const std::string& fileUid, int channelNumber)
{
    CLogPrefix prefix;
    if (file) {
        std::string bucketId;
        file->getBucketId(bucketId);
        const int groupId = file->getGroupId();
        prefix = CLogPrefix(bucketId, groupId, fileUid);
    }
    prefix.subId = channelNumber;
    return prefix;
}

// Without a pool, each run has a thread of its own, named after the channel, which leaves when
// the run ends.
std::shared_ptr<CChannelRunPool> runPoolOf(const ChannelSeams& seams, const ChannelDescription& description,
                                           const CLogPrefix& prefix)
{
    if (seams.runPool)
        return seams.runPool;
    return std::make_shared<CChannelRunPool>("fv-" + description.threadTag + "-ch-" + std::to_string(prefix.id) + "-" +
                                                 std::to_string(prefix.subId),
                                             1, std::chrono::milliseconds(0));
}

} // namespace

CTransferChannelBase::CTransferChannelBase(const std::string& url, const ChannelDescription& description,
                                           ITransferFile* ownerFile, int channelNumber,
                                           std::shared_ptr<ITransferBufferManager> bufferManager, ChannelSeams seams)
    : m_url(url), m_ownerFile(ownerFile), m_offset(description.offset), m_size(description.size),
      m_localPath(description.localPath), m_kind(description.kind), m_fileId(fileUidOf(ownerFile)),
      m_logPrefix(logPrefixOf(ownerFile, m_fileId, channelNumber)), m_bufferManager(std::move(bufferManager)),
      m_seams(std::move(seams)), m_run(runPoolOf(m_seams, description, m_logPrefix)),
      m_retries(m_seams.firstBackOff, m_seams.maxBackOff), m_limiter(m_seams.clock)
{
    m_connection.interrupted = [this] { return noteInterruption(); };
}

CTransferChannelBase::~CTransferChannelBase()
{
    FV_LOG_INFO(m_logPrefix.toString() << "Destroying channel. Url: " << currentUrl());
    try {
        shutdown();
    } catch (...) {
        FV_LOG_ERROR("Exception caught in destructor of CTransferChannelBase");
    }
}

void CTransferChannelBase::shutdown()
{
    m_run.withRunning([this](bool running) {
        std::lock_guard<std::mutex> guard(m_lock);
        const State state = m_state.load();
        if (running && state != stateStopRequested && state != stateCancelRequested)
            m_state = stateCancelRequested;
        m_wake.notify_all();
    });
    m_run.waitForEnd();
}

void CTransferChannelBase::setMaxRetries(int maxRetries)
{
    m_run.withRunning([&](bool running) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (!running)
            m_retries.setMaxRetries(maxRetries);
    });
}

void CTransferChannelBase::setSpeedLimit(unsigned bytesPerSecond)
{
    m_limiter.setLimit(bytesPerSecond);
    std::lock_guard<std::mutex> guard(m_lock);
    m_wake.notify_all(); // a limit wait re-reads the limit
}

void CTransferChannelBase::setTimeouts(const ChannelTimeouts& timeouts)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_timeouts = timeouts;
}

void CTransferChannelBase::setUrl(const std::string& url)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_url = url;
}

std::string CTransferChannelBase::currentUrl()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_url;
}

std::string CTransferChannelBase::describe()
{
    return "Channel url: " + currentUrl() + ". Offset: " + std::to_string(m_offset);
}

void CTransferChannelBase::logControl(const char* verb)
{
    if (!m_kind.empty())
        FV_LOG_INFO(m_logPrefix.toString() << verb << " " << m_kind << " of a channel. " << describe());
}

dt_error CTransferChannelBase::start()
{
    const auto begin = [this] {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_state.load() != statePaused)
            m_state = stateRunning;
        m_expectedEndState = stateRunning;
    };
    const dt_error started = m_run.start(begin, [this] {
        try {
            run();
        } catch (...) {
            FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::carryRun: Exception...");
        }
    });
    if (started != dt_success)
        FV_LOG_ERROR(m_logPrefix.toString() << "Unable to start a channel run: its threads have ended");
    return started;
}

void CTransferChannelBase::stop()
{
    logControl("Canceling");
    m_run.withRunning([this](bool running) {
        std::lock_guard<std::mutex> guard(m_lock);
        if (running && m_state.load() != stateCancelRequested)
            m_state = stateStopRequested;
        m_wake.notify_all();
    });
    m_run.waitForEnd();
}

bool CTransferChannelBase::isRunning()
{
    return m_run.isRunning();
}

void CTransferChannelBase::stopAsync(std::function<void(int)> completion)
{
    logControl("Stoping");
    int value = 0;
    const bool kept = m_run.keepCompletion(
        [&](bool running) {
            std::lock_guard<std::mutex> guard(m_lock);
            if (!running) {
                value = m_lastEventState == stateNew ? 1 : 0;
                return false;
            }
            if (m_state.load() == stateStopRequested)
                return false;
            m_state = stateCancelRequested;
            m_expectedEndState = stateCancelRequested;
            m_wake.notify_all();
            return true;
        },
        completion);
    // Outside the locks: the completion may call back into the channel.
    if (!kept && completion)
        completion(value);
}

bool CTransferChannelBase::changeState(State from, State to)
{
    std::lock_guard<std::mutex> guard(m_lock);
    const bool changed = m_state.compare_exchange_strong(from, to);
    m_wake.notify_all();
    return changed;
}

void CTransferChannelBase::pause()
{
    logControl("Pausing");
    if (!changeState(stateRunning, statePaused))
        changeState(stateNew, statePaused);
}

void CTransferChannelBase::resume()
{
    logControl("Resuming");
    changeState(statePaused, stateRunning);
}

bool CTransferChannelBase::isPaused()
{
    return stateIs(statePaused);
}

std::uint64_t CTransferChannelBase::getOffset()
{
    return m_offset;
}

ITransferFile* CTransferChannelBase::getOwnerFile()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ownerFile;
}

void CTransferChannelBase::setOwnerFile(ITransferFile* file)
{
    std::lock_guard<std::mutex> guard(m_lock);
    m_ownerFile = file;
}

void CTransferChannelBase::setBytesDone(std::uint64_t done)
{
    m_done = std::min(done, m_size);
    m_reported = m_done; // the owner counts them already
    m_digest.invalidate();
}

std::string CTransferChannelBase::takeRangeMd5Hex()
{
    return m_digest.takeHex();
}

void CTransferChannelBase::run()
{
    try {
        m_partial = supportsPartialRetry();
        raiseState(stateRunning, fileErrorUnspecified);
        FileErrorCode outcome = fileErrorUnspecified;
        const dt_error result = runAttempts(outcome);
        beforeRunEnds(result);
        endRun(result, outcome);
    } catch (const std::exception& e) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Exception caught in Transfer Channel while transferring: " << e.what());
        raiseStateNoThrow(stateErrored, fileErrorUnspecified);
    } catch (...) {
        FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::run"
                                            << ": Exception...");
        raiseStateNoThrow(stateErrored, fileErrorUnspecified);
    }
    m_connection.disconnect();
    const std::vector<CChannelRun::Completion> completions = m_run.end();
    bool asExpected = false;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        asExpected = m_lastEventState == m_expectedEndState;
    }
    for (const auto& completion : completions)
        if (completion)
            completion(asExpected ? 1 : 0);
}

dt_error CTransferChannelBase::runAttempts(FileErrorCode& outcome)
{
    if (!m_partial)
        takeBackProgress();
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_retries.restart();
    }
    for (;;) {
        Failure failure;
        switch (attempt(failure)) {
        case AttemptEnd::done: return dt_success;
        case AttemptEnd::stopped: return dt_interrupted;
        case AttemptEnd::cancelled: return dt_cancelled;
        case AttemptEnd::gaveUp: outcome = failure.outcome; return failure.result;
        case AttemptEnd::stateChanged: break; // the next attempt honours the state first
        case AttemptEnd::retry: waitWhileRunning(m_retries.nextBackOff()); break;
        }
    }
}

CTransferChannelBase::AttemptEnd CTransferChannelBase::giveUp(Failure& failure, dt_error result, FileErrorCode outcome)
{
    failure = Failure{result, outcome};
    return AttemptEnd::gaveUp;
}

CTransferChannelBase::AttemptEnd CTransferChannelBase::attempt(Failure& failure)
{
    if (stateIs(statePaused))
        waitPaused();
    if (stateIs(stateStopRequested))
        return AttemptEnd::stopped;
    if (stateIs(stateCancelRequested))
        return AttemptEnd::cancelled;

    m_interruptedBy = stateRunning;
    onStateChanged(stateRunning);
    const dt_error prepared = prepare();
    // A wait for the owner given up on a state change: the next attempt honours the state.
    if (prepared != dt_success && stateChanged())
        return AttemptEnd::stateChanged;
    if (prepared != dt_success)
        return giveUp(failure, hookFailure(prepared),
                      prepared == dt_unexpected_http_response ? fileErrorConnect : fileErrorPrepare);
    const std::shared_ptr<ILocalFile> handedDown = openedFile();
    const std::shared_ptr<ILocalFile> file = handedDown            ? handedDown
                                             : m_seams.fileFactory ? m_seams.fileFactory()
                                                                   : nullptr;
    if (!file) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Unable to create file object!");
        return giveUp(failure, dt_general_error, fileErrorUnspecified);
    }
    FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: opening file. File id: " << m_fileId
                                       << ". offset: " << m_offset);
    if (openFile(*file, handedDown != nullptr) != dt_success) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Transfer Error: unable to open file");
        return giveUp(failure, dt_general_error, fileErrorLocalFile);
    }
    if (m_md5Enabled && !syncDigest(*file))
        takeBackProgress();

    const dt_error connected = needsRequest() ? connectAndRequest() : dt_success;
    const dt_error result = connected == dt_success ? transferData(*file) : connected;
    // Never reused: an answer not read to its end, or a request cut short, must not reach
    // the next request.
    m_connection.disconnect();
    if (!handedDown)
        file->close();
    return judgeAttempt(connected, result, failure);
}

CTransferChannelBase::AttemptEnd CTransferChannelBase::judgeAttempt(dt_error connected, dt_error result,
                                                                    Failure& failure)
{
    if (connected == dt_success) {
        if (result == dt_success)
            return AttemptEnd::done;
        if (result == dt_interrupted)
            return AttemptEnd::stopped;
        if (result == dt_cancelled)
            return AttemptEnd::cancelled;
        if (result == dt_paused)
            FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: received paused request. File id: " << m_fileId
                                               << ". offset: " << m_offset);
    }
    if (result == dt_paused || stateChanged()) {
        // Not a failed attempt: the next one honours the state, and a range that cannot
        // continue starts over, so that no attempt sends a part of it.
        if (!m_partial)
            takeBackProgress();
        return AttemptEnd::stateChanged;
    }
    if (!CRetryPolicy::isRetried(result)) {
        // The one result never tried again: an object of another size than listed.
        FV_LOG_ERROR(m_logPrefix.toString() << "Transfer Error: " << dtErrorText(result) << "; not retried");
        return giveUp(failure, result, fileErrorSizeMismatch);
    }
    return countFailure(connected, result, failure);
}

CTransferChannelBase::AttemptEnd CTransferChannelBase::countFailure(dt_error connected, dt_error result,
                                                                    Failure& failure)
{
    const bool tryAgain = m_retries.countFailure();
    if (connected != dt_success)
        FV_LOG_ERROR(m_logPrefix.toString() << "Transfer Error: unable to initiate connection: " << currentUrl() << " ("
                                            << m_connection.lastErrorText() << ")");
    else
        FV_LOG_WARNING(m_logPrefix.toString() << "Error when transferring part using uri " << currentUrl()
                                              << ". Trying to reconnect... Bytes already transferred: " << m_done
                                              << ". Part transfer attempts: " << m_retries.failedAttempts() << " ("
                                              << dtErrorText(result) << ")");
    if (!m_partial)
        takeBackProgress();
    if (tryAgain)
        return AttemptEnd::retry;
    if (connected != dt_success)
        return giveUp(failure, dt_general_error, fileErrorConnect);
    return giveUp(failure, result, result == dt_local_file_error ? fileErrorLocalFile : fileErrorTransfer);
}

void CTransferChannelBase::endRun(dt_error result, FileErrorCode outcome)
{
    // A channel that cannot continue a range loses its bytes whenever a run ends unfinished.
    if (result != dt_success && !m_partial)
        takeBackProgress();
    switch (result) {
    case dt_success:
        onStateChanged(stateCompleted);
        raiseState(stateCompleted, fileErrorUnspecified);
        break;
    case dt_interrupted:
        onStateChanged(stateStopRequested);
        raiseState(stateStopRequested, fileErrorUnspecified);
        break;
    case dt_cancelled:
        FV_LOG_INFO(m_logPrefix.toString()
                    << "Stopped transfer of a channel. url: " << currentUrl() << " offset: " << m_offset);
        raiseState(stateCancelRequested, fileErrorUnspecified);
        break;
    default:
        onStateChanged(stateErrored);
        raiseState(stateErrored, outcome);
        break;
    }
}

void CTransferChannelBase::raiseState(State state, FileErrorCode outcome)
{
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lastEventState = state;
    }
    StateEventData data{state, outcome};
    stateEvent.notify(this, data);
}

void CTransferChannelBase::raiseStateNoThrow(State state, FileErrorCode outcome)
{
    try {
        raiseState(state, outcome);
    } catch (...) {
        FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::run: Exception...");
    }
}

void CTransferChannelBase::reportProgress(std::int64_t bytes)
{
    m_reported += static_cast<std::uint64_t>(bytes);
    Poco::Int64 value = bytes;
    progressEvent.notify(this, value);
}

void CTransferChannelBase::takeBackProgress()
{
    m_done = 0;
    m_digest.restart();
    if (m_reported == 0)
        return;
    Poco::Int64 value = -static_cast<Poco::Int64>(m_reported);
    m_reported = 0;
    progressEvent.notify(this, value);
}

void CTransferChannelBase::reportRangeMoved()
{
    Poco::UInt64 size = m_size;
    rangeMovedEvent.notify(this, size);
}

void CTransferChannelBase::waitPaused()
{
    FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: entering paused state. file id: " << m_fileId
                                       << ". offset: " << m_offset);
    onStateChanged(statePaused);
    raiseState(statePaused, fileErrorUnspecified);
    {
        // No deadline: stop, cancel and the destructor end it through the state.
        std::unique_lock<std::mutex> guard(m_lock);
        m_wake.wait(guard, [this] { return m_state.load() != statePaused; });
    }
    if (stateIs(stateRunning))
        raiseState(stateRunning, fileErrorUnspecified);
}

bool CTransferChannelBase::waitWhileRunning(std::chrono::steady_clock::duration duration)
{
    std::unique_lock<std::mutex> guard(m_lock);
    return !m_wake.wait_for(guard, duration, [this] { return m_state.load() != stateRunning; });
}

dt_error CTransferChannelBase::openFile(ILocalFile& file, bool alreadyOpen)
{
    if (!alreadyOpen && !file.open(m_localPath, openMode() == openReadWrite)) {
        FV_LOG_ERROR(m_logPrefix.toString()
                     << "Unable to  open file: " << m_localPath << " (" << errnoText(file.lastError()) << ")");
        return dt_general_error;
    }
    FV_LOG_INFO(m_logPrefix.toString() << "File. Seek to " << filePosition());
    if (!file.seek(filePosition())) {
        FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::openFile"
                                            << ": Unable to seek to position in file: " << filePosition());
        return dt_general_error;
    }
    return dt_success;
}

bool CTransferChannelBase::syncDigest(ILocalFile& file)
{
    if (m_digest.syncWithFile(file, m_offset, m_done))
        return true;
    FV_LOG_WARNING(m_logPrefix.toString() << "Unable to rebuild the range digest from the file; the range restarts");
    return false;
}

dt_error CTransferChannelBase::connectAndRequest()
{
    m_retries.startAttempt();
    for (;;) {
        FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: Initiating connection to url" << currentUrl()
                                           << ". File id: " << m_fileId << ". offset: " << m_offset);
        const dt_error result = initiateConnection();
        if (result == dt_success)
            return dt_success;
        m_connection.disconnect();
        if (stateChanged())
            return result;
        const ConnectAction action = mapConnectError(result);
        if (action == ConnectAction::redirected && m_retries.takeRedirect())
            continue;
        if (action == ConnectAction::refreshed && m_retries.takeRefresh())
            continue;
        return hookFailure(result);
    }
}

dt_error CTransferChannelBase::initiateConnection()
{
    ChannelTimeouts timeouts;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        timeouts = m_timeouts;
    }
    if (timeouts.connectionMs)
        m_connection.connectTimeoutMs = clampMs(timeouts.connectionMs);
    if (timeouts.sendMs)
        m_connection.sendTimeoutMs = clampMs(timeouts.sendMs);
    if (timeouts.receiveMs)
        m_connection.receiveTimeoutMs = clampMs(timeouts.receiveMs);

    const dt_error connected = m_connection.connect(currentUrl(), false);
    if (connected != dt_success)
        return connected;
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    prepareRequest(request, m_done);
    const dt_error sent = m_connection.sendRequest(request);
    if (sent != dt_success)
        return sent;
    return afterRequestSent();
}

dt_error CTransferChannelBase::transferData(ILocalFile& file)
{
    FV_LOG_INFO(m_logPrefix.toString() << "Starting data transfer");
    CBufferMngrTimeLimitted buffers(m_bufferManager, m_seams.clock, m_seams.bufferTimeLimit);
    m_limiter.restart();
    m_shortages = 0;
    // The state that ended the loop is the one answered: a pause undone by a resume meanwhile
    // is still a pause, never a failed attempt.
    State state = m_state.load();
    while (m_done < m_size && state == stateRunning) {
        const std::uint64_t chunk = allowedBytes(m_size - m_done);
        if (chunk != 0) { // 0: the limit wait ended on a state change
            const dt_error result = moveChunk(file, buffers, chunk);
            if (result != dt_success)
                return interruptionOr(result);
        }
        state = m_state.load();
    }
    if (m_done < m_size) {
        const dt_error result = resultOfState(state);
        if (result != dt_success)
            return result;
        FV_LOG_ERROR(m_logPrefix.toString()
                     << "Transfer channel: transfer error, data not sent: " << (m_size - m_done));
        return dt_general_error;
    }
    const dt_error finished = hookFailure(finishTransfer());
    return finished == dt_success ? dt_success : interruptionOr(finished);
}

bool CTransferChannelBase::noteInterruption()
{
    const State state = m_state.load();
    if (state == stateRunning)
        return false;
    m_interruptedBy = state;
    return true;
}

dt_error CTransferChannelBase::interruptionOr(dt_error result) const
{
    const dt_error interrupted = resultOfState(m_interruptedBy);
    return interrupted != dt_success ? interrupted : result;
}

dt_error CTransferChannelBase::moveChunk(ILocalFile& file, CBufferMngrTimeLimitted& buffers, std::uint64_t chunk)
{
    CTransferBufferHandle buffer;
    try {
        // Sized for the range, not for what is left of it: a range's last bytes then take the
        // buffer its others did, where a smaller size each time would carve new blocks out of
        // the pool and leave more of its pages resident with every range.
        buffer = buffers.getBuffer(m_size);
    } catch (const CBufferMngrTimeLimitted::TimeoutException& e) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Exception caught when retrieving buffer: " << e.what());
        return dt_general_error;
    } catch (const ITransferBufferManager::CInsufficientMemoryException& e) {
        logBufferShortage(e.what());
        waitWhileRunning(kShortageWait);
        return dt_success;
    }
    m_shortages = 0;
    std::uint64_t got = 0;
    try {
        const std::uint64_t room = std::min(chunk, buffer->capacity - buffer->dataSize);
        const dt_error read = readData(file, buffer->data + buffer->dataSize, room, got);
        if (read != dt_success)
            return hookFailure(read);
        got = std::min(got, room);
        if (got == 0)
            return dt_success; // the source already waited; the loop checks the state again
        buffer->commit(got);
    } catch (const std::exception& e) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Exception caught when copying data to output buffer: " << e.what());
        return dt_general_error;
    }
    m_limiter.consume(got);
    // The received bytes are written out whole before a pause is honoured: a partial retry
    // continues after the last byte written, so none may be left behind.
    const char* data = buffer->data + buffer->dataSize - got;
    std::uint64_t consumed = 0;
    while (consumed < got) {
        std::uint64_t done = 0;
        const dt_error written = writeData(file, data + consumed, got - consumed, done);
        done = std::min(done, got - consumed);
        if (done > 0) {
            if (m_md5Enabled)
                m_digest.update(data + consumed, static_cast<std::size_t>(done));
            consumed += done;
            m_done += done;
            reportProgress(static_cast<std::int64_t>(done));
        }
        if (written != dt_success) {
            if (written != dt_interrupted)
                FV_LOG_ERROR(m_logPrefix.toString() << "Transfer channel: Data send failure");
            return hookFailure(written);
        }
    }
    return dt_success;
}

std::uint64_t CTransferChannelBase::allowedBytes(std::uint64_t wanted)
{
    for (;;) {
        std::chrono::steady_clock::duration wait{};
        const std::uint64_t allowed = m_limiter.allowance(wanted, wait);
        if (allowed != 0)
            return allowed;
        if (!waitWhileRunning(wait))
            return 0;
    }
}

void CTransferChannelBase::logBufferShortage(const std::string& text)
{
    const auto now = m_seams.clock();
    ++m_shortages;
    if (m_shortages == 1 || now - m_lastShortageLog >= kShortageLogInterval) {
        m_lastShortageLog = now;
        FV_LOG_ERROR(m_logPrefix.toString()
                     << "Exception caught when retrieving buffer after " << m_shortages << " atempts: " << text);
    }
}

} // namespace fv_transfers
