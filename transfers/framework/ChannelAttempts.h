#pragma once

#include "core/base/DtError.h"
#include "core/files/LocalFile.h"
#include "core/http/CurlConnection.h"
#include "core/log/LogPrefix.h"
#include "framework/ChannelDataLoop.h"
#include "framework/ChannelDescription.h"
#include "framework/ChannelHooks.h"
#include "framework/ChannelStateMachine.h"
#include "framework/RetryPolicy.h"
#include "framework/TransferChannel.h"

#include <functional>
#include <memory>
#include <string>

namespace fv_transfers {

// One run of a channel, as attempts until one ends it: each honours a pause, stop or cancel
// first, prepares, opens the file, connects and sends the request (following redirects and
// refreshed URLs within the retry policy's caps), has the data loop move the range, and is
// judged; the retry policy says whether a failed one is followed by another, after its back-off.
// The run's own, but for the URL and the time-outs, which the owner sets under the state lock,
// and the retry maximum, set under it while no run is in progress.
class CChannelAttempts {
public:
    // `hooks`, `states`, `data` and `logPrefix` outlive this; the log prefix's detail is the file's uid.
    CChannelAttempts(IChannelHooks& hooks, CChannelStateMachine& states, CChannelDataLoop& data,
                     const CLogPrefix& logPrefix, const std::string& url, const ChannelDescription& range,
                     const ChannelSeams& seams);
    CChannelAttempts(const CChannelAttempts&) = delete;
    CChannelAttempts& operator=(const CChannelAttempts&) = delete;

    // The run from its running event to its end event, an exception ending it errored; the
    // connection is let go after it.
    void run();

    // The connection of the attempt in progress.
    CCurlConnection& connection() { return m_connection; }
    // Whether a refreshed URL would still be tried in this attempt.
    bool mayRefreshUrl() const { return m_retries.mayRefresh(); }
    // Under the state lock, while no run is in progress.
    void setMaxRetries(int maxRetries) { m_retries.setMaxRetries(maxRetries); }
    std::string url() const;
    void setUrl(const std::string& url);
    void setTimeouts(const ChannelTimeouts& timeouts);

private:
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
    void waitPaused();
    // `alreadyOpen`: a file handed down open, only moved to the channel's position.
    dt_error openFile(ILocalFile& file, bool alreadyOpen);
    dt_error connectAndRequest();
    dt_error initiateConnection();

    IChannelHooks& m_hooks;
    CChannelStateMachine& m_states;
    CChannelDataLoop& m_data;
    const CLogPrefix& m_logPrefix;
    const std::string m_fileId;
    const std::string m_localPath;
    const std::function<std::unique_ptr<ILocalFile>()> m_fileFactory;
    std::string m_url;          // under the state lock
    ChannelTimeouts m_timeouts; // under the state lock; 0 keeps the connection's own

    CCurlConnection m_connection;
    CRetryPolicy m_retries; // its maximum under the state lock, taken only while no run is in progress
    bool m_partial = false;
};

} // namespace fv_transfers
