/*
 * Implements the exported upload manager by forwarding each member to its proxy through a
 * CTransferManagerEdge, which logs an escaping exception and answers the member's failure value
 * instead. A fresh edge is built for each call from the proxy pointer and a message prefix naming
 * the class, and each call also passes its member's name. Members that return a value give call()
 * the failure value to answer.
 */
#include "upload/UploadManager.h"

#include "framework/TransferManagerEdge.h"
#include "upload/UploadManagerProxy.h"

#include <utility>

namespace fv_transfers {

namespace {

using UploadEdge = CTransferManagerEdge<CUploadManagerProxy>;

// Built anew for each member, from a reference to the unique_ptr rather than to the proxy, so the
// constructor can pass it while it is still null.
UploadEdge uploadEdge(const std::unique_ptr<CUploadManagerProxy>& proxy)
{
    return UploadEdge("Exception when executing method fv_transfers::CUploadManager::", proxy);
}

} // namespace

std::uint32_t CUploadManager::progressIntervalSeconds(std::uint32_t intervalMs)
{
    return Configuration::progressIntervalSeconds(intervalMs);
}

CUploadManager::CUploadManager()
{
    // Making the proxy also goes through the edge, so a throw while restoring stored groups is
    // logged rather than escaping the constructor; after such a throw the assignment never happens
    // and m_proxy stays null.
    uploadEdge(m_proxy).run("CUploadManager", [&] { m_proxy = std::make_unique<CUploadManagerProxy>(); });
}

// Moves the given proxy in without an edge; moving a unique_ptr cannot throw.
CUploadManager::CUploadManager(std::unique_ptr<CUploadManagerProxy> proxy) : m_proxy(std::move(proxy)) {}

CUploadManager::~CUploadManager()
{
    // The reset runs inside the edge, so a throw from the proxy's destructor is logged and never
    // leaves this destructor.
    uploadEdge(m_proxy).run("~CUploadManager", [&] { m_proxy.reset(); });
}

void CUploadManager::startup()
{
    uploadEdge(m_proxy).startup();
}

void CUploadManager::shutdown()
{
    uploadEdge(m_proxy).shutdown();
}

bool CUploadManager::hasActiveTransfers()
{
    return uploadEdge(m_proxy).hasActiveTransfers();
}

CUploadManager::Configuration CUploadManager::getConfiguration()
{
    return uploadEdge(m_proxy).getConfiguration();
}

dt_error CUploadManager::setConfiguration(Configuration& configuration)
{
    return uploadEdge(m_proxy).setConfiguration(configuration);
}

int CUploadManager::createGroup(std::string& bucketId, std::string& bucketType, std::string& token,
                                std::uint64_t tokenExpires)
{
    // -1 is answered if the call throws, and the proxy's std::int32_t id is narrowed to int.
    return uploadEdge(m_proxy).call("createGroup", -1, [&](CUploadManagerProxy& proxy) {
        return static_cast<int>(proxy.createGroup(bucketId, bucketType, token, tokenExpires));
    });
}

int CUploadManager::findGroupByBucketId(std::string& bucketId)
{
    return uploadEdge(m_proxy).findGroupByBucketId(bucketId);
}

void CUploadManager::subscribeToEvents(ICallback* callback)
{
    uploadEdge(m_proxy).subscribeToEvents(callback);
}

void CUploadManager::queueFiles(int groupId, std::vector<FileDesc>& files)
{
    // Void members pass no failure value: after a caught exception they simply return.
    uploadEdge(m_proxy).call("queueFiles", [&](CUploadManagerProxy& proxy) { proxy.queueFiles(groupId, files); });
}

void CUploadManager::dequeueFile(int groupId, std::vector<FileDesc>& files)
{
    uploadEdge(m_proxy).call("dequeueFile", [&](CUploadManagerProxy& proxy) { proxy.dequeueFile(groupId, files); });
}

void CUploadManager::markQueue(int groupId)
{
    uploadEdge(m_proxy).call("markQueue", [&](CUploadManagerProxy& proxy) { proxy.markQueue(groupId); });
}

void CUploadManager::unmarkQueue(int groupId)
{
    uploadEdge(m_proxy).call("unmarkQueue", [&](CUploadManagerProxy& proxy) { proxy.unmarkQueue(groupId); });
}

bool CUploadManager::isQueueMarked(int groupId)
{
    // Answers false if the call throws, the same as the proxy's answer for an unknown or unmarked
    // group.
    return uploadEdge(m_proxy).call("isQueueMarked", false,
                                    [&](CUploadManagerProxy& proxy) { return proxy.isQueueMarked(groupId); });
}

dt_error CUploadManager::getGroupState(int groupId, GroupState& state)
{
    return uploadEdge(m_proxy).getGroupState(groupId, state);
}

void CUploadManager::pauseGroup(int groupId)
{
    uploadEdge(m_proxy).pauseGroup(groupId);
}

void CUploadManager::resumeGroup(int groupId)
{
    uploadEdge(m_proxy).resumeGroup(groupId);
}

void CUploadManager::cancelGroup(int groupId)
{
    uploadEdge(m_proxy).cancelGroup(groupId);
}

void CUploadManager::fetchGroupsInfo(std::vector<GroupState>& states)
{
    uploadEdge(m_proxy).fetchGroupsStates("fetchGroupsInfo", states);
}

unsigned int CUploadManager::getGroupsCount()
{
    return uploadEdge(m_proxy).getGroupsCount();
}

} // namespace fv_transfers
