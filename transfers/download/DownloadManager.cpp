/*
 * Forwards each exported download-manager member to its CDownloadManagerProxy through a
 * CTransferManagerEdge made for each call from m_proxy and a message prefix naming this class. The
 * edge runs the member's body against the proxy. When an exception escapes, it logs it with that
 * prefix and the member's name and answers the failure value given, such as -1 for createGroup or
 * an empty pointer for getGroupInfo.
 */
#include "download/DownloadManager.h"

#include "download/DownloadManagerProxy.h"
#include "framework/TransferManagerEdge.h"

#include <type_traits>
#include <utility>

namespace fv_transfers {

// The main program compiles against these records; their layout must not drift.
static_assert(std::is_same_v<decltype(FileDownloadDetails::size), std::uint64_t>);
// A change to either field's type fails the build here, not in the main program that compiles
// against the record.
static_assert(std::is_same_v<decltype(FileDownloadDetails::modified), std::uint64_t>);

namespace {

using DownloadEdge = CTransferManagerEdge<CDownloadManagerProxy>;

// A fresh edge for each call, holding a reference to the m_proxy pointer rather than a copy of its
// value.
DownloadEdge downloadEdge(const std::unique_ptr<CDownloadManagerProxy>& proxy)
{
    return DownloadEdge("Exception when executing method fv_transfers::CDownloadManager::", proxy);
}

} // namespace

CDownloadManager::CDownloadManager()
{
    // m_proxy is still null here. The proxy is made inside run, so an exception from restoring the
    // stored groups is logged and does not leave the constructor.
    downloadEdge(m_proxy).run("CDownloadManager", [&] { m_proxy = std::make_unique<CDownloadManagerProxy>(); });
}

// The given proxy is moved in as is, without an edge, since moving a unique_ptr cannot throw.
CDownloadManager::CDownloadManager(std::unique_ptr<CDownloadManagerProxy> proxy) : m_proxy(std::move(proxy)) {}

CDownloadManager::~CDownloadManager()
{
    // The proxy is destroyed inside run, so an exception from its teardown is logged and does not
    // escape the destructor.
    downloadEdge(m_proxy).run("~CDownloadManager", [&] { m_proxy.reset(); });
}

void CDownloadManager::startup()
{
    downloadEdge(m_proxy).startup();
}

void CDownloadManager::shutdown()
{
    downloadEdge(m_proxy).shutdown();
}

bool CDownloadManager::hasActiveTransfers()
{
    return downloadEdge(m_proxy).hasActiveTransfers();
}

CTransferManagerBase::Configuration CDownloadManager::getConfiguration()
{
    return downloadEdge(m_proxy).getConfiguration();
}

dt_error CDownloadManager::setConfiguration(CTransferManagerBase::Configuration& configuration)
{
    return downloadEdge(m_proxy).setConfiguration(configuration);
}

int CDownloadManager::createGroup(std::string& bucketId, std::string& bucketType, std::string& token,
                                  std::uint64_t tokenExpires, std::wstring& downloadPath,
                                  std::shared_ptr<GroupInfoMap>& groupInfo)
{
    // -1 is answered on an exception. The proxy takes the token before the bucket type, so the two
    // arguments are swapped back here.
    return downloadEdge(m_proxy).call("createGroup", -1, [&](CDownloadManagerProxy& proxy) {
        return static_cast<int>(proxy.createGroup(bucketId, token, bucketType, tokenExpires, downloadPath, groupInfo));
    });
}

int CDownloadManager::findGroupByBucketId(std::string& bucketId)
{
    return downloadEdge(m_proxy).findGroupByBucketId(bucketId);
}

void CDownloadManager::subscribeToEvents(ICallback* callback)
{
    downloadEdge(m_proxy).subscribeToEvents(callback);
}

void CDownloadManager::queueFiles(int groupId, std::vector<FileDownloadDetails>& files)
{
    downloadEdge(m_proxy).call("queueFiles", [&](CDownloadManagerProxy& proxy) { proxy.queueFiles(groupId, files); });
}

void CDownloadManager::dequeueFiles(int groupId, std::vector<FileDownloadDetails>& files)
{
    downloadEdge(m_proxy).call("dequeueFiles",
                               [&](CDownloadManagerProxy& proxy) { proxy.dequeueFiles(groupId, files); });
}

dt_error CDownloadManager::getGroupState(int groupId, GroupState& state)
{
    return downloadEdge(m_proxy).getGroupState(groupId, state);
}

void CDownloadManager::pauseGroup(int groupId)
{
    downloadEdge(m_proxy).pauseGroup(groupId);
}

void CDownloadManager::resumeGroup(int groupId)
{
    downloadEdge(m_proxy).resumeGroup(groupId);
}

void CDownloadManager::cancelGroup(int groupId)
{
    downloadEdge(m_proxy).cancelGroup(groupId);
}

void CDownloadManager::fetchGroupsStates(std::vector<GroupState>& states)
{
    downloadEdge(m_proxy).fetchGroupsStates("fetchGroupsStates", states);
}

unsigned int CDownloadManager::getGroupsCount()
{
    return downloadEdge(m_proxy).getGroupsCount();
}

std::shared_ptr<CDownloadManager::GroupInfoMap> CDownloadManager::getGroupInfo(int groupId)
{
    // The failure value is written as a typed empty pointer so that it matches the lambda's return
    // type.
    return downloadEdge(m_proxy).call("getGroupInfo", std::shared_ptr<GroupInfoMap>(),
                                      [&](CDownloadManagerProxy& proxy) { return proxy.getGroupInfo(groupId); });
}

} // namespace fv_transfers
