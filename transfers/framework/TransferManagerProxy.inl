#pragma once

#include "core/config/SystemInfo.h"
#include "core/log/FvTransfersLogger.h"
#include "core/log/LoggedGuard.h"
#include "db/DbDataLoader.h"
#include "framework/ChannelRunPool.h"
#include "framework/FileQueueing.h"
#include "framework/GroupManagerBase.h"
#include "framework/TransferEngineBase.h"
#include "framework/TransferManagerProxy.h"
#include "records/TransferConfiguration.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <utility>

namespace fv_transfers {

namespace transfer_manager_proxy_detail {

inline CTransferEngineBase::Limits limitsOf(const TransferConfiguration& configuration)
{
    CTransferEngineBase::Limits limits;
    limits.maxConcurrentTransfers = std::max<std::uint32_t>(1, configuration.maxConcurrentTransfers);
    limits.maxTransferRetries = configuration.maxTransferRetries;
    limits.throttleBytesPerSecond = configuration.throttleBytesPerSecond;
    return limits;
}

inline std::string capitalised(std::string text)
{
    if (!text.empty())
        text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    return text;
}

} // namespace transfer_manager_proxy_detail

template <typename Traits>
CTransferManagerProxy<Traits>::CTransferManagerProxy(Environment environment, const TransferProxyNames& names)
    : CTransferManagerProxyBase(names.threadPrefix, std::move(environment)), m_names(names),
      m_logName(std::string("fv_transfers::") + names.proxyClass + "::"),
      m_title(transfer_manager_proxy_detail::capitalised(names.direction)),
      m_channelRuns(std::make_shared<CChannelRunPool>(std::string(names.threadPrefix) + "-ch", kMaxChannelThreads,
                                                      kChannelThreadIdleTime)),
      m_groupManager(std::make_unique<GroupManager>()),
      m_engine(std::make_unique<Engine>(*m_groupManager, transfer_manager_proxy_detail::limitsOf(m_configuration)))
{
    createTasksExecutor(m_configuration.maxConcurrentTransfers, *m_groupManager);
    m_groupManager->setEngine(m_engine.get());
    m_groupManager->setChannelRunPool(m_channelRuns);
}

template <typename Traits>
void CTransferManagerProxy<Traits>::restore(const SnapshotLoad& load, const SnapshotRelease& release)
{
    loggedGuard(m_logName.c_str(), m_names.proxyClass, ": Exception: ", [&] {
        FV_LOG_INFO("");
        FV_LOG_INFO("----- Initializing " << m_title << " Manager: " << CSystemInfo::getInstance().getModuleVersion()
                                          << " -----");
        FV_LOG_INFO("***** OS Info: " << CSystemInfo::getInstance().getOsProductName() << " *****");
        FV_LOG_INFO("");
        FV_LOG_INFO("Default configuration:");
        logConfiguration();

        CDbDataLoader& loader = CDbDataLoader::getInstance();
        // Without the snapshot, new ids are taken above the stored ones.
        m_groupManager->setSnapshotRead(load(loader));
        try {
            m_groupManager->restoreGroups(m_configuration.minMultipartSize, m_configuration.verify);
        } catch (...) {
            release(loader);
            throw;
        }
        release(loader);

        createSynchronizer(*m_groupManager, m_names.download);
    });
    attachActiveTransfers(*m_engine);
    setPreventSleep(m_configuration.preventSleep);
    enableSleepHandling();
}

template <typename Traits> CTransferManagerProxy<Traits>::~CTransferManagerProxy()
{
    disableSleepHandling();
    guardedCall(
        0,
        [&] {
            endEngine(*m_engine);
            return 0;
        },
        [this](const std::string& text) {
            FV_LOG_ERROR(m_logName << '~' << m_names.proxyClass << ": Exception: " << text);
        });
    releaseSynchronizer();
    detachActiveTransfers(*m_engine);
    setPreventSleep(false);
    // Queued tasks hold files; the running ones are waited for before their groups go.
    releaseTasksExecutor();
    m_groupManager.reset();
    m_engine.reset();
    m_channelRuns->stop();
}

template <typename Traits> void CTransferManagerProxy<Traits>::startupLocked()
{
    FV_LOG_INFO("Starting up " << m_names.direction << " engine!");
    if (!m_engine->isThreadRunning()) {
        runBucketCheck();
        m_engine->init();
        onEngineStarted();
    }
    m_engine->wakeUp();
    if (!m_callback)
        return;
    std::vector<GroupState> states;
    fetchGroupsStatesLocked(states);
    for (const GroupState& state : states)
        m_callback->onGroupStateChanged(state);
}

template <typename Traits> void CTransferManagerProxy<Traits>::shutdownLocked()
{
    FV_LOG_INFO("Shutting down " << m_names.direction << " engine!");
    m_engine->uninit();
    onEngineStopped();
    FV_LOG_INFO(m_title << " engine finished shutting down!");
}

template <typename Traits> bool CTransferManagerProxy<Traits>::hasActiveTransfers() const
{
    return m_engine->hasActiveTransfers();
}

template <typename Traits>
typename CTransferManagerProxy<Traits>::Configuration CTransferManagerProxy<Traits>::getConfiguration()
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    return m_configuration;
}

template <typename Traits> dt_error CTransferManagerProxy<Traits>::setConfiguration(const Configuration& configuration)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    if (configuration.connectionTimeoutMs != m_configuration.connectionTimeoutMs ||
        configuration.sendTimeoutMs != m_configuration.sendTimeoutMs ||
        configuration.receiveTimeoutMs != m_configuration.receiveTimeoutMs)
        m_engine->setTimeouts(ChannelTimeouts{configuration.connectionTimeoutMs, configuration.sendTimeoutMs,
                                              configuration.receiveTimeoutMs});
    m_configuration = configuration;
    if (m_configuration.minMultipartSize == 0)
        m_configuration.minMultipartSize = TransferConfiguration().minMultipartSize;
    if (m_configuration.maxConcurrentTransfers != 0)
        m_engine->setMaxConcurrentTransfers(m_configuration.maxConcurrentTransfers);
    setTasksExecutorCapacity(m_configuration.maxConcurrentTransfers);
    m_engine->setMaxTransferRetries(m_configuration.maxTransferRetries);
    m_engine->setThrottleBytesPerSecond(m_configuration.throttleBytesPerSecond);
    setPreventSleep(m_configuration.preventSleep);
    FV_LOG_INFO(m_title << " manager configuration changed. New configuration:");
    logConfiguration();
    configurationChanged();
    return dt_success;
}

template <typename Traits> void CTransferManagerProxy<Traits>::logConfiguration() const
{
    FV_LOG_INFO("\tPrevent Sleep: " << (m_configuration.preventSleep ? 1 : 0));
    FV_LOG_INFO("\tVerify " << m_title << "s: " << (m_configuration.verify ? 1 : 0));
    FV_LOG_INFO("\tMax concurent transfers: " << m_configuration.maxConcurrentTransfers);
    FV_LOG_INFO("\tMax transfer retries: " << m_configuration.maxTransferRetries);
    FV_LOG_INFO("\tMin multipart size: " << m_configuration.minMultipartSize);
    logOwnConfiguration();
}

template <typename Traits>
std::int32_t CTransferManagerProxy<Traits>::addNewGroup(GroupParams& params, const std::string& bucketId,
                                                        const std::string& token, const std::string& bucketType,
                                                        std::uint64_t tokenExpires, const std::string& details)
{
    params.bucketId = bucketId;
    params.bucketToken = token;
    params.bucketType = bucketType;
    params.tokenExpiration = tokenExpires;
    params.isNew = true;
    params.minMultipartSize = m_configuration.minMultipartSize;
    params.engineCallback = m_engine.get();
    params.callback = m_callback;
    const std::int32_t id = m_groupManager->addGroup(params);
    // The token grants access to the user's files and the log goes to the help desk.
    FV_LOG_INFO("Created group with id: " << id << ". Bucket id: " << bucketId << ". Bucket token: ***" << details);
    return id;
}

template <typename Traits> std::int32_t CTransferManagerProxy<Traits>::findGroupByBucketId(const std::string& bucketId)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    const std::int32_t id = m_groupManager->findGroupByBucketId(bucketId);
    if (id == -1)
        FV_LOG_WARNING(m_logName << "findGroupByBucketId: Unable to find group associated with bucked id " << bucketId);
    return id;
}

template <typename Traits> void CTransferManagerProxy<Traits>::subscribeToEvents(Callback* callback)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    m_callback = callback;
    m_groupManager->setCallbackForAllGroups(callback);
}

template <typename Traits>
typename CTransferManagerProxy<Traits>::GroupPtr CTransferManagerProxy<Traits>::findGroupOrWarn(std::int32_t groupId,
                                                                                                const char* operation)
{
    GroupPtr group = m_groupManager->findTypedGroup(groupId);
    if (!group)
        FV_LOG_WARNING(m_logName << operation << ": Unable to find group with id " << groupId);
    return group;
}

// One queueFiles call: its batches, added one after another, and what is still to come of them.
template <typename Traits> class CTransferManagerProxy<Traits>::Queueing : public IFileQueueing {
public:
    // `recorded`: the group's row counts the files already; otherwise the first batch counts them.
    Queueing(std::shared_ptr<Queueings> registry, GroupPtr group, const std::vector<Details>& files, bool recorded,
             FileLog log, std::string logName)
        : m_registry(std::move(registry)), m_group(std::move(group)), m_log(log), m_logName(std::move(logName))
    {
        for (std::size_t begin = 0; begin < files.size(); begin += kQueueBatchFiles) {
            const std::size_t end = std::min(files.size(), begin + kQueueBatchFiles);
            m_batches.emplace_back(files.begin() + begin, files.begin() + end);
            m_files.push_back(end - begin);
            m_changes.push_back(-static_cast<std::int64_t>(end - begin));
        }
        if (!recorded && !m_changes.empty())
            m_changes.front() += static_cast<std::int64_t>(files.size());
    }

    std::size_t batches() const { return m_batches.size(); }
    const GroupPtr& group() const { return m_group; }

    // Under the registry's lock: the files of those uids leave the batches not yet added, and
    // the one being added skips them if it has not reached them.
    void dropFiles(const std::set<std::string>& fileUids)
    {
        if (m_adding)
            m_dequeuedWhileAdding.insert(fileUids.begin(), fileUids.end());
        for (std::size_t batch = m_next; batch < m_batches.size(); ++batch) {
            std::vector<Details>& files = m_batches[batch];
            files.erase(std::remove_if(files.begin(), files.end(),
                                       [&](const Details& file) { return fileUids.count(Group::uidOf(file)) > 0; }),
                        files.end());
        }
    }

    void addBatch(std::size_t batch) override
    {
        std::vector<Details> files;
        {
            // Not held while the batch is added, which may wait for the database: a dequeue
            // meanwhile only tells the batch which files to skip.
            std::lock_guard<std::mutex> lock(m_registry->lock);
            if (batch >= m_batches.size())
                return;
            files = std::move(m_batches[batch]);
            m_next = batch + 1;
            m_adding = true;
            m_dequeuedWhileAdding.clear();
        }
        const auto dequeued = [this](const std::string& fileUid) {
            std::lock_guard<std::mutex> lock(m_registry->lock);
            return m_dequeuedWhileAdding.count(fileUid) > 0;
        };
        loggedGuard(m_logName.c_str(), "queueFiles", ": Exception: ", [&] {
            if (batch == 0)
                FV_LOG_INFO("Adding the following files to group with id " << m_group->getGroupId() << ": ");
            m_log(files);
            const typename Group::QueueingBatch counts{m_files[batch], m_changes[batch], dequeued};
            m_group->addFiles(files, &counts);
        });
        std::lock_guard<std::mutex> lock(m_registry->lock);
        m_adding = false;
        if (m_next == m_batches.size())
            forgetLocked();
    }

private:
    void forgetLocked()
    {
        m_registry->live.remove_if([this](const std::weak_ptr<Queueing>& live) {
            const std::shared_ptr<Queueing> queueing = live.lock();
            return !queueing || queueing.get() == this;
        });
    }

    const std::shared_ptr<Queueings> m_registry;
    const GroupPtr m_group;
    const FileLog m_log;
    const std::string m_logName;
    // Under the registry's lock.
    std::vector<std::vector<Details>> m_batches;
    // What each batch adds to the group's queueing count: minus its files as the call counted
    // them, dequeued ones included.
    std::vector<std::int64_t> m_changes;
    std::vector<std::size_t> m_files; // each batch's files as the call counted them
    std::size_t m_next = 0;
    bool m_adding = false;
    std::set<std::string> m_dequeuedWhileAdding;
};

template <typename Traits>
bool CTransferManagerProxy<Traits>::queueToGroup(std::int32_t groupId, const char* operation,
                                                 const std::vector<Details>& files, FileLog log)
{
    GroupPtr group = findGroupOrWarn(groupId, operation);
    if (!group)
        return false;
    if (files.empty())
        return true;
    // Committed before the call returns: a crash before the last batch is stored is told apart
    // from a group that has every file.
    const bool recorded = group->recordQueueing(files.size());
    auto queueing = std::make_shared<Queueing>(m_queueings, group, files, recorded, log, m_logName);
    if (!m_engine->isThreadRunning()) {
        for (std::size_t batch = 0; batch < queueing->batches(); ++batch)
            queueing->addBatch(batch);
        return true;
    }
    {
        std::lock_guard<std::mutex> lock(m_queueings->lock);
        m_queueings->live.push_back(queueing);
    }
    for (std::size_t batch = 0; batch < queueing->batches(); ++batch)
        m_engine->postCommand(EngineQueueFiles{queueing, batch});
    return true;
}

template <typename Traits>
bool CTransferManagerProxy<Traits>::dequeueFromGroup(std::int32_t groupId, const char* operation,
                                                     const std::vector<Details>& files)
{
    GroupPtr group = findGroupOrWarn(groupId, operation);
    if (!group)
        return false;
    std::set<std::string> fileUids;
    for (const Details& file : files)
        fileUids.insert(Group::uidOf(file));
    {
        std::lock_guard<std::mutex> lock(m_queueings->lock);
        for (const std::weak_ptr<Queueing>& live : m_queueings->live)
            if (const std::shared_ptr<Queueing> queueing = live.lock())
                if (queueing->group() == group)
                    queueing->dropFiles(fileUids);
    }
    // Their rows go now, unless another process holds the database: then with the files below.
    if (!group->removeStoredFiles(fileUids))
        FV_LOG_WARNING(m_logName << operation << ": the database is busy; the rows of the files go with them");
    EngineDequeueFiles dequeue{groupId, std::vector<std::string>(fileUids.begin(), fileUids.end())};
    if (m_engine->isThreadRunning()) {
        // Until the engine has taken the files out, the group does not complete with them.
        group->beginGroupCommand();
        m_engine->postCommandFirst(std::move(dequeue));
    } else
        loggedGuard(m_logName.c_str(), operation, ": Exception: ", [&] { group->dequeueFiles(dequeue.fileUids); });
    return true;
}

template <typename Traits>
bool CTransferManagerProxy<Traits>::markGroupQueue(std::int32_t groupId, const char* operation, bool marked)
{
    GroupPtr group = findGroupOrWarn(groupId, operation);
    if (!group)
        return false;
    if (m_engine->isThreadRunning()) {
        // An unmark behind a mark keeps the group from completing in between.
        group->beginGroupCommand();
        m_engine->postCommand(EngineMarkQueue{groupId, marked});
    } else
        loggedGuard(m_logName.c_str(), operation, ": Exception: ", [&] { group->setQueueMarked(marked); });
    return true;
}

template <typename Traits>
dt_error CTransferManagerProxy<Traits>::getGroupState(std::int32_t groupId, GroupState& state)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    const GroupPtr group = m_groupManager->findTypedGroup(groupId);
    if (!group)
        return dt_invalid_argument;
    group->getGroupState(state);
    return dt_success;
}

template <typename Traits> void CTransferManagerProxy<Traits>::pauseGroup(std::int32_t groupId)
{
    commandGroup(*m_groupManager, m_logName.c_str(), "pauseGroup", groupId, GroupCommand::pause);
}

template <typename Traits> void CTransferManagerProxy<Traits>::resumeGroup(std::int32_t groupId)
{
    commandGroup(*m_groupManager, m_logName.c_str(), "resumeGroup", groupId, GroupCommand::resume);
}

template <typename Traits> void CTransferManagerProxy<Traits>::cancelGroup(std::int32_t groupId)
{
    commandGroup(*m_groupManager, m_logName.c_str(), "cancelGroup", groupId, GroupCommand::cancel);
}

template <typename Traits> void CTransferManagerProxy<Traits>::fetchGroupsStates(std::vector<GroupState>& states)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    fetchGroupsStatesLocked(states);
}

template <typename Traits> void CTransferManagerProxy<Traits>::fetchGroupsStatesLocked(std::vector<GroupState>& states)
{
    for (const GroupPtr& group : m_groupManager->getTypedGroups()) {
        GroupState state;
        group->getGroupState(state);
        states.push_back(std::move(state));
    }
}

template <typename Traits> unsigned int CTransferManagerProxy<Traits>::getGroupsCount()
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    return static_cast<unsigned int>(m_groupManager->getGroupsCount());
}

} // namespace fv_transfers
