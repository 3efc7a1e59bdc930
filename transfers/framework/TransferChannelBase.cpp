/*
 * Implements the channel side of ITransferChannel by handing each request to four owned parts: the
 * state machine (m_states), the data loop (m_data), the attempts (m_attempts) and the run (m_run).
 * Control calls from the engine change the state through m_states, often inside m_run.withRunning
 * so they are told whether a run is active. start() hands run() to a pool worker. run() carries
 * the attempts, ends the run to collect the completions stopAsync left with it, and calls each
 * with whether the run ended as expected. The destructor cancels any run and waits for it before
 * the parts go away.
 */
#include "framework/TransferChannelBase.h"

#include "core/log/FvTransfersLogger.h"
#include "framework/TransferFile.h"

#include <utility>

namespace fv_transfers {

namespace {

// Names the channel in log lines: bucket, group and file uid when there is an owner file,
// otherwise a default prefix; the channel number always becomes subId.
CLogPrefix logPrefixOf(ITransferFile* file, int channelNumber)
{
    CLogPrefix prefix;
    if (file) {
        std::string uid;
        file->getFileUid(uid);
        std::string bucketId;
        file->getBucketId(bucketId);
        const int groupId = file->getGroupId();
        prefix = CLogPrefix(bucketId, groupId, uid);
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
    // With no pool in the seams, each channel gets a one-worker pool named after it, e.g.
    // threadTag "up", prefix id 7 and channel 2 give "fv-up-ch-7-2".
    return std::make_shared<CChannelRunPool>("fv-" + description.threadTag + "-ch-" + std::to_string(prefix.id) + "-" +
                                                 std::to_string(prefix.subId),
                                             1, std::chrono::milliseconds(0));
}

} // namespace

// The initializer order follows the members' declaration order, and it matters: m_logPrefix exists
// before m_states takes it, m_data is built on m_states, and m_attempts is built on both.
CTransferChannelBase::CTransferChannelBase(const std::string& url, const ChannelDescription& description,
                                           ITransferFile* ownerFile, int channelNumber,
                                           std::shared_ptr<ITransferBufferManager> bufferManager, ChannelSeams seams)
    : m_ownerFile(ownerFile), m_kind(description.kind), m_logPrefix(logPrefixOf(ownerFile, channelNumber)),
      m_states(*this, m_logPrefix),
      m_data(*this, *this, m_states, m_logPrefix, description, std::move(bufferManager), seams),
      m_attempts(*this, m_states, m_data, m_logPrefix, url, description, seams),
      m_run(runPoolOf(seams, description, m_logPrefix))
{
}

CTransferChannelBase::~CTransferChannelBase()
{
    FV_LOG_INFO(m_logPrefix.toString() << "Destroying channel. Url: " << currentUrl());
    // shutdown() may throw, and nothing may leave a destructor, so any exception is only logged.
    try {
        shutdown();
    } catch (...) {
        FV_LOG_ERROR("Exception caught in destructor of CTransferChannelBase");
    }
}

void CTransferChannelBase::shutdown()
{
    // The cancel request is made knowing whether a run is active; the wait then returns once any
    // run has ended.
    m_run.withRunning([this](bool running) { m_states.askCancel(running); });
    m_run.waitForEnd();
}

void CTransferChannelBase::setMaxRetries(int maxRetries)
{
    // The retry count changes only when no run is active, checked under the state lock, so a run
    // keeps the count it started with.
    m_run.withRunning([&](bool running) {
        m_states.locked([&] {
            if (!running)
                m_attempts.setMaxRetries(maxRetries);
        });
    });
}

void CTransferChannelBase::setSpeedLimit(unsigned bytesPerSecond)
{
    m_data.setSpeedLimit(bytesPerSecond);
    m_states.wake(); // a limit wait re-reads the limit
}

void CTransferChannelBase::setTimeouts(const ChannelTimeouts& timeouts)
{
    m_attempts.setTimeouts(timeouts);
}

void CTransferChannelBase::setUrl(const std::string& url)
{
    m_attempts.setUrl(url);
}

std::string CTransferChannelBase::currentUrl()
{
    return m_attempts.url();
}

std::string CTransferChannelBase::describe()
{
    return "Channel url: " + currentUrl() + ". Offset: " + std::to_string(m_data.offset());
}

void CTransferChannelBase::logControl(const char* verb)
{
    // A channel whose description has an empty kind logs nothing for control calls.
    if (!m_kind.empty())
        FV_LOG_INFO(m_logPrefix.toString() << verb << " " << m_kind << " of a channel. " << describe());
}

dt_error CTransferChannelBase::start()
{
    // The first callable marks a run as beginning, the second is the body carried by a pool
    // worker; an exception escaping run() is logged and goes no further.
    const dt_error started = m_run.start(
        [this] { m_states.beginRun(); },
        [this] {
            try {
                run();
            } catch (...) {
                FV_LOG_ERROR(m_logPrefix.toString() << "fv_transfers::CTransferChannelBase::carryRun: Exception...");
            }
        });
    // A failed start means the pool's threads have ended, so no run can be carried.
    if (started != dt_success)
        FV_LOG_ERROR(m_logPrefix.toString() << "Unable to start a channel run: its threads have ended");
    return started;
}

void CTransferChannelBase::stop()
{
    logControl("Canceling");
    m_run.withRunning([this](bool running) { m_states.askStop(running); });
    m_run.waitForEnd();
}

bool CTransferChannelBase::isRunning()
{
    return m_run.isRunning();
}

void CTransferChannelBase::stopAsync(std::function<void(int)> completion)
{
    logControl("Stoping");
    // Used only when the completion is not kept: askCancelAwaited sets it to the answer for a
    // channel whose run is not going to report later.
    int value = 0;
    const bool kept =
        m_run.keepCompletion([&](bool running) { return m_states.askCancelAwaited(running, value); }, completion);
    // Outside the locks: the completion may call back into the channel.
    if (!kept && completion)
        completion(value);
}

void CTransferChannelBase::pause()
{
    logControl("Pausing");
    // A running channel is paused; a channel not yet started (stateNew) is paused so its start
    // waits paused; a stop or cancel request is left as it is.
    if (!m_states.change(stateRunning, statePaused))
        m_states.change(stateNew, statePaused);
}

void CTransferChannelBase::resume()
{
    logControl("Resuming");
    // Only a paused channel resumes; a pending stop or cancel is never undone here.
    m_states.change(statePaused, stateRunning);
}

bool CTransferChannelBase::isPaused()
{
    return m_states.is(statePaused);
}

std::uint64_t CTransferChannelBase::getOffset()
{
    return m_data.offset();
}

ITransferFile* CTransferChannelBase::getOwnerFile()
{
    // Read under the state lock, the same lock setOwnerFile writes it under.
    return m_states.locked([this] { return m_ownerFile; });
}

void CTransferChannelBase::setOwnerFile(ITransferFile* file)
{
    m_states.locked([&] { m_ownerFile = file; });
}

void CTransferChannelBase::setBytesDone(std::uint64_t done)
{
    m_data.setDone(done);
}

void CTransferChannelBase::takeBackProgress()
{
    m_data.takeBack();
}

void CTransferChannelBase::reportRangeMoved()
{
    // Reports the whole range's size, not the bytes moved by the last attempt.
    Poco::UInt64 size = m_data.size();
    rangeMovedEvent.notify(this, size);
}

std::string CTransferChannelBase::takeRangeMd5Hex()
{
    return m_data.takeMd5Hex();
}

void CTransferChannelBase::run()
{
    m_attempts.run();
    // The run is ended before the completions are called, so a completion sees the channel with
    // its run over.
    const std::vector<CChannelRun::Completion> completions = m_run.end();
    const bool asExpected = m_states.endedAsExpected();
    // Each completion kept by stopAsync is told 1 when the run ended as expected and 0 otherwise.
    for (const auto& completion : completions)
        if (completion)
            completion(asExpected ? 1 : 0);
}

} // namespace fv_transfers
