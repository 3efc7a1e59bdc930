#pragma once

#include "core/config/SystemInfo.h"
#include "core/log/FvTransfersLogger.h"
#include "core/log/LoggedGuard.h"
#include "db/DbDataLoader.h"
#include "framework/ChannelRunPool.h"
#include "framework/GroupManagerBase.h"
#include "framework/TransferEngineBase.h"
#include "framework/TransferManagerProxy.h"
#include "records/TransferConfiguration.h"

#include <algorithm>
#include <cctype>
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
    createTasksExecutor(m_configuration.maxConcurrentTransfers, *m_groupManager, m_engine.get());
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
    GroupPtr group = std::dynamic_pointer_cast<Group>(m_groupManager->findGroupById(groupId));
    if (!group)
        FV_LOG_WARNING(m_logName << operation << ": Unable to find group with id " << groupId);
    return group;
}

template <typename Traits>
bool CTransferManagerProxy<Traits>::postToGroup(std::int32_t groupId, const char* operation,
                                                std::function<void(const GroupPtr& group)> work)
{
    GroupPtr group = findGroupOrWarn(groupId, operation);
    if (!group)
        return false;
    // Until the call has run, the group knows it is to change and does not complete meanwhile.
    group->beginGroupCommand();
    postToEngine(*m_engine, m_logName.c_str(), operation, [group = std::move(group), work = std::move(work)] {
        try {
            work(group);
        } catch (...) {
            group->endGroupCommand();
            throw;
        }
        group->endGroupCommand();
    });
    return true;
}

template <typename Traits>
dt_error CTransferManagerProxy<Traits>::getGroupState(std::int32_t groupId, GroupState& state)
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    const GroupPtr group = std::dynamic_pointer_cast<Group>(m_groupManager->findGroupById(groupId));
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
    for (const CGroupManagerBase::GroupPtr& group : m_groupManager->getGroups()) {
        if (auto typed = std::dynamic_pointer_cast<Group>(group)) {
            GroupState state;
            typed->getGroupState(state);
            states.push_back(std::move(state));
        }
    }
}

template <typename Traits> unsigned int CTransferManagerProxy<Traits>::getGroupsCount()
{
    Poco::FastMutex::ScopedLock lock(m_proxyLock);
    return static_cast<unsigned int>(m_groupManager->getGroupsCount());
}

} // namespace fv_transfers
