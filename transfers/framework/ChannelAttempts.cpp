/*
 * Drives one transfer channel's run as a loop of attempts. Each attempt first honours a pause,
 * stop or cancel, then asks the hooks to prepare. It opens the local file, which is either the
 * hooks' handed-down open file or a new one from the factory. It connects and sends the request
 * when the hooks need one, and then moves the data through the data loop. judgeAttempt sorts each
 * outcome into done, stopped, cancelled, a state change, a retry after back-off, or giving up, and
 * endRun turns the run's result into the final channel state. The URL and timeouts are read and
 * written under the state machine's lock.
 */
#include "framework/ChannelAttempts.h"

#include "core/base/ErrnoText.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/Net/HTTPRequest.h>

#include <algorithm>
#include <limits>

namespace fv_transfers {

namespace {

// Caps the value at INT_MAX so a large value does not turn negative in the cast. For example,
// 4294967295 becomes 2147483647.
int clampMs(std::uint32_t ms)
{
    return static_cast<int>(std::min<std::uint32_t>(ms, std::numeric_limits<int>::max()));
}

} // namespace

CChannelAttempts::CChannelAttempts(IChannelHooks& hooks, CChannelStateMachine& states, CChannelDataLoop& data,
                                   const CLogPrefix& logPrefix, const std::string& url, const ChannelDescription& range,
                                   const ChannelSeams& seams)
    : m_hooks(hooks), m_states(states), m_data(data), m_logPrefix(logPrefix), m_fileId(logPrefix.detail),
      m_localPath(range.localPath), m_fileFactory(seams.fileFactory), m_url(url),
      m_retries(seams.firstBackOff, seams.maxBackOff)
{
    // While the connection blocks, it asks the state machine whether to give up.
    m_connection.interrupted = [&states] { return states.noteInterruption(); };
}

std::string CChannelAttempts::url() const
{
    // Read under the state machine's lock because setUrl may run on another thread.
    return m_states.locked([this] { return m_url; });
}

void CChannelAttempts::setUrl(const std::string& url)
{
    m_states.locked([&] { m_url = url; });
}

void CChannelAttempts::setTimeouts(const ChannelTimeouts& timeouts)
{
    m_states.locked([&] { m_timeouts = timeouts; });
}

void CChannelAttempts::run()
{
    try {
        // Read once per run. Every takeBack decision in the run uses this value.
        m_partial = m_hooks.supportsPartialRetry();
        m_states.raise(ITransferChannel::stateRunning, fileErrorUnspecified);
        FileErrorCode outcome = fileErrorUnspecified;
        const dt_error result = runAttempts(outcome);
        // The hooks see the run's result before endRun raises the final state.
        m_hooks.beforeRunEnds(result);
        endRun(result, outcome);
    } catch (const std::exception& e) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Exception caught in Transfer Channel while transferring: " << e.what());
        m_states.raiseNoThrow(ITransferChannel::stateErrored, fileErrorUnspecified);
    } catch (...) {
        FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::run"
                                            << ": Exception...");
        m_states.raiseNoThrow(ITransferChannel::stateErrored, fileErrorUnspecified);
    }
    m_connection.disconnect();
}

dt_error CChannelAttempts::runAttempts(FileErrorCode& outcome)
{
    // A channel that cannot continue a range starts each run from the range's beginning.
    if (!m_partial)
        m_data.takeBack();
    // Retry counts and back-off start afresh for each run.
    m_states.locked([this] { m_retries.restart(); });
    for (;;) {
        Failure failure;
        switch (attempt(failure)) {
        case AttemptEnd::done: return dt_success;
        case AttemptEnd::stopped: return dt_interrupted;
        case AttemptEnd::cancelled: return dt_cancelled;
        case AttemptEnd::gaveUp: outcome = failure.outcome; return failure.result;
        case AttemptEnd::stateChanged: break; // the next attempt honours the state first
        // The back-off wait is cut short when the state leaves running. The next attempt then
        // checks the state before doing anything.
        case AttemptEnd::retry: m_states.waitWhileRunning(m_retries.nextBackOff()); break;
        }
    }
}

CChannelAttempts::AttemptEnd CChannelAttempts::giveUp(Failure& failure, dt_error result, FileErrorCode outcome)
{
    failure = Failure{result, outcome};
    return AttemptEnd::gaveUp;
}

CChannelAttempts::AttemptEnd CChannelAttempts::attempt(Failure& failure)
{
    // A pause is waited out first, so a stop or cancel that ends it is caught by the two checks
    // below.
    if (m_states.is(ITransferChannel::statePaused))
        waitPaused();
    if (m_states.is(ITransferChannel::stateStopRequested))
        return AttemptEnd::stopped;
    if (m_states.is(ITransferChannel::stateCancelRequested))
        return AttemptEnd::cancelled;

    // Marks the start that changedDuringAttempt later checks against.
    m_states.beginAttempt();
    m_hooks.onStateChanged(ITransferChannel::stateRunning);
    const dt_error prepared = m_hooks.prepare();
    // A wait for the owner given up on a state change: the next attempt honours the state.
    if (prepared != dt_success && m_states.changedDuringAttempt())
        return AttemptEnd::stateChanged;
    // A failed preparation is not retried. An unexpected HTTP answer counts as a connection
    // failure, and any other error as a preparation failure.
    if (prepared != dt_success)
        return giveUp(failure, IChannelHooks::failureOf(prepared),
                      prepared == dt_unexpected_http_response ? fileErrorConnect : fileErrorPrepare);
    const std::shared_ptr<ILocalFile> handedDown = m_hooks.openedFile();
    // A handed-down file is already open and stays open after the attempt. Otherwise the factory
    // makes a file that this attempt opens and closes. With neither, the run gives up.
    const std::shared_ptr<ILocalFile> file = handedDown ? handedDown : m_fileFactory ? m_fileFactory() : nullptr;
    if (!file) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Unable to create file object!");
        return giveUp(failure, dt_general_error, fileErrorUnspecified);
    }
    FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: opening file. File id: " << m_fileId
                                       << ". offset: " << m_data.offset());
    if (openFile(*file, handedDown != nullptr) != dt_success) {
        FV_LOG_ERROR(m_logPrefix.toString() << "Transfer Error: unable to open file");
        return giveUp(failure, dt_general_error, fileErrorLocalFile);
    }
    // If the digest cannot be brought in line with the file, the transferred bytes are taken back.
    if (m_data.md5Enabled() && !m_data.syncDigest(*file))
        m_data.takeBack();

    // Hooks that need no request go straight to transferring.
    const dt_error connected = m_hooks.needsRequest() ? connectAndRequest() : dt_success;
    // Data moves only after the connection and request succeeded. Otherwise the connection's error
    // becomes the attempt's result.
    const dt_error result = connected == dt_success ? m_data.transfer(*file) : connected;
    // Never reused: an answer not read to its end, or a request cut short, must not reach
    // the next request.
    m_connection.disconnect();
    // Only a file this attempt opened is closed. A handed-down file stays open for later attempts.
    if (!handedDown)
        file->close();
    return judgeAttempt(connected, result, failure);
}

CChannelAttempts::AttemptEnd CChannelAttempts::judgeAttempt(dt_error connected, dt_error result, Failure& failure)
{
    // Transfer results are sorted here only when the connection succeeded. A connection error is
    // never taken as done, stopped or cancelled.
    if (connected == dt_success) {
        if (result == dt_success)
            return AttemptEnd::done;
        if (result == dt_interrupted)
            return AttemptEnd::stopped;
        if (result == dt_cancelled)
            return AttemptEnd::cancelled;
        if (result == dt_paused)
            FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: received paused request. File id: " << m_fileId
                                               << ". offset: " << m_data.offset());
    }
    if (result == dt_paused || m_states.changedDuringAttempt()) {
        // Not a failed attempt: the next one honours the state, and a range that cannot
        // continue starts over, so that no attempt sends a part of it.
        if (!m_partial)
            m_data.takeBack();
        return AttemptEnd::stateChanged;
    }
    if (!CRetryPolicy::isRetried(result)) {
        // The one result never tried again: an object of another size than listed.
        FV_LOG_ERROR(m_logPrefix.toString() << "Transfer Error: " << dtErrorText(result) << "; not retried");
        return giveUp(failure, result, fileErrorSizeMismatch);
    }
    return countFailure(connected, result, failure);
}

CChannelAttempts::AttemptEnd CChannelAttempts::countFailure(dt_error connected, dt_error result, Failure& failure)
{
    // Counted before logging, so the logged attempt number includes this failure. The call also
    // says whether the limit allows another try.
    const bool tryAgain = m_retries.countFailure();
    if (connected != dt_success)
        FV_LOG_ERROR(m_logPrefix.toString() << "Transfer Error: unable to initiate connection: " << url() << " ("
                                            << m_connection.lastErrorText() << ")");
    else
        FV_LOG_WARNING(m_logPrefix.toString() << "Error when transferring part using uri " << url()
                                              << ". Trying to reconnect... Bytes already transferred: " << m_data.done()
                                              << ". Part transfer attempts: " << m_retries.failedAttempts() << " ("
                                              << dtErrorText(result) << ")");
    if (!m_partial)
        m_data.takeBack();
    if (tryAgain)
        return AttemptEnd::retry;
    // Past the limit, a connection failure ends as dt_general_error with fileErrorConnect,
    // whatever the connection's error was. A transfer failure keeps its own result.
    if (connected != dt_success)
        return giveUp(failure, dt_general_error, fileErrorConnect);
    return giveUp(failure, result, result == dt_local_file_error ? fileErrorLocalFile : fileErrorTransfer);
}

void CChannelAttempts::endRun(dt_error result, FileErrorCode outcome)
{
    // A channel that cannot continue a range loses its bytes whenever a run ends unfinished.
    if (result != dt_success && !m_partial)
        m_data.takeBack();
    // The hooks hear of each final state before it is raised, except on cancel, where only the
    // state is raised.
    switch (result) {
    case dt_success:
        m_hooks.onStateChanged(ITransferChannel::stateCompleted);
        m_states.raise(ITransferChannel::stateCompleted, fileErrorUnspecified);
        break;
    case dt_interrupted:
        m_hooks.onStateChanged(ITransferChannel::stateStopRequested);
        m_states.raise(ITransferChannel::stateStopRequested, fileErrorUnspecified);
        break;
    case dt_cancelled:
        FV_LOG_INFO(m_logPrefix.toString()
                    << "Stopped transfer of a channel. url: " << url() << " offset: " << m_data.offset());
        m_states.raise(ITransferChannel::stateCancelRequested, fileErrorUnspecified);
        break;
    default:
        m_hooks.onStateChanged(ITransferChannel::stateErrored);
        m_states.raise(ITransferChannel::stateErrored, outcome);
        break;
    }
}

void CChannelAttempts::waitPaused()
{
    FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: entering paused state. file id: " << m_fileId
                                       << ". offset: " << m_data.offset());
    m_hooks.onStateChanged(ITransferChannel::statePaused);
    m_states.raise(ITransferChannel::statePaused, fileErrorUnspecified);
    // No deadline: stop, cancel and the destructor end it through the state.
    m_states.waitWhilePaused();
    // Running is raised again only when the state is running. A stop or cancel is left to the
    // attempt's own checks.
    if (m_states.is(ITransferChannel::stateRunning))
        m_states.raise(ITransferChannel::stateRunning, fileErrorUnspecified);
}

dt_error CChannelAttempts::openFile(ILocalFile& file, bool alreadyOpen)
{
    // A file that is already open is only seeked. The second argument to open is true only for
    // openReadWrite.
    if (!alreadyOpen && !file.open(m_localPath, m_hooks.openMode() == IChannelHooks::openReadWrite)) {
        FV_LOG_ERROR(m_logPrefix.toString()
                     << "Unable to  open file: " << m_localPath << " (" << errnoText(file.lastError()) << ")");
        return dt_general_error;
    }
    FV_LOG_INFO(m_logPrefix.toString() << "File. Seek to " << m_data.position());
    // Every attempt, including one with a handed-down file, seeks to the data loop's current
    // position before any byte moves.
    if (!file.seek(m_data.position())) {
        FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::openFile"
                                            << ": Unable to seek to position in file: " << m_data.position());
        return dt_general_error;
    }
    return dt_success;
}

dt_error CChannelAttempts::connectAndRequest()
{
    // Opens the attempt in the retry policy, which bounds the redirects and refreshes taken below.
    m_retries.startAttempt();
    for (;;) {
        FV_LOG_INFO(m_logPrefix.toString() << "Transfer channel: Initiating connection to url" << url()
                                           << ". File id: " << m_fileId << ". offset: " << m_data.offset());
        const dt_error result = initiateConnection();
        if (result == dt_success)
            return dt_success;
        // A failed connection is dropped before the next pass, so each pass starts a new one.
        m_connection.disconnect();
        // When the state changed during the connect, the raw error is returned, and judgeAttempt
        // treats it as a state change rather than a failure.
        if (m_states.changedDuringAttempt())
            return result;
        const IChannelHooks::ConnectAction action = m_hooks.mapConnectError(result);
        // A redirect or a refresh loops back to connect only while the retry policy grants one
        // more. url() is read anew on each pass, so a setUrl made meanwhile is used.
        if (action == IChannelHooks::ConnectAction::redirected && m_retries.takeRedirect())
            continue;
        if (action == IChannelHooks::ConnectAction::refreshed && m_retries.takeRefresh())
            continue;
        // Any other error, or a spent allowance, returns the hooks' failure code for this error.
        return IChannelHooks::failureOf(result);
    }
}

dt_error CChannelAttempts::initiateConnection()
{
    // Copied under the lock. A zero timeout leaves the connection's current value in place.
    const ChannelTimeouts timeouts = m_states.locked([this] { return m_timeouts; });
    if (timeouts.connectionMs)
        m_connection.connectTimeoutMs = clampMs(timeouts.connectionMs);
    if (timeouts.sendMs)
        m_connection.sendTimeoutMs = clampMs(timeouts.sendMs);
    if (timeouts.receiveMs)
        m_connection.receiveTimeoutMs = clampMs(timeouts.receiveMs);

    const dt_error connected = m_connection.connect(url(), false);
    if (connected != dt_success)
        return connected;
    // A GET with target "/"; prepareRequest then shapes the request, given the bytes done so far.
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/", Poco::Net::HTTPMessage::HTTP_1_1);
    m_hooks.prepareRequest(request, m_data.done());
    const dt_error sent = m_connection.sendRequest(request);
    if (sent != dt_success)
        return sent;
    // Sending the request is not enough: the hooks' check after sending decides the connection's
    // result.
    return m_hooks.afterRequestSent();
}

} // namespace fv_transfers
