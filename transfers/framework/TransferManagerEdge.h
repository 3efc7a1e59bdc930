#pragma once

#include "core/base/DtError.h"
#include "core/log/LoggedGuard.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace fv_transfers {

// Where a call of the main program enters the library, for either exported manager: nothing
// crosses back. What a call throws becomes one error line, "Exception when executing method
// fv_transfers::<manager>::<member>: <text>", and the call answers its failure value; so does
// every call of a manager without a proxy (its construction failed). The proxy's operations
// themselves let their exceptions out to this one guard.
template <typename Proxy> class CTransferManagerEdge {
public:
    using Configuration = typename Proxy::Configuration;
    using GroupState = typename Proxy::GroupState;
    using Callback = typename Proxy::Callback;

    // `prefix` is "Exception when executing method fv_transfers::<manager>::".
    CTransferManagerEdge(const char* prefix, const std::unique_ptr<Proxy>& proxy) : m_prefix(prefix), m_proxy(proxy) {}

    // `work` is given the proxy.
    template <typename Result, typename Work>
    Result call(const char* member, Result failure, Work&& work) const noexcept
    {
        return forwardGuarded(m_proxy, m_prefix, member, failure, [&] { return work(*m_proxy); });
    }
    template <typename Work> void call(const char* member, Work&& work) const noexcept
    {
        forwardGuarded(m_proxy, m_prefix, member, [&] { work(*m_proxy); });
    }
    // For the manager's own constructor and destructor, which run with or without a proxy.
    template <typename Work> void run(const char* member, Work&& work) const noexcept
    {
        loggedGuard(m_prefix, member, ": ", std::forward<Work>(work));
    }

    // The members both managers have, with their failure values.
    void startup() const
    {
        call("startup", [](Proxy& proxy) { proxy.startup(); });
    }
    void shutdown() const
    {
        call("shutdown", [](Proxy& proxy) { proxy.shutdown(); });
    }
    bool hasActiveTransfers() const
    {
        return call("hasActiveTransfers", false, [](Proxy& proxy) { return proxy.hasActiveTransfers(); });
    }
    Configuration getConfiguration() const
    {
        return call("getConfiguration", Configuration(), [](Proxy& proxy) { return proxy.getConfiguration(); });
    }
    dt_error setConfiguration(const Configuration& configuration) const
    {
        return call("setConfiguration", dt_general_error,
                    [&](Proxy& proxy) { return proxy.setConfiguration(configuration); });
    }
    int findGroupByBucketId(const std::string& bucketId) const
    {
        return call("findGroupByBucketId", -1,
                    [&](Proxy& proxy) { return static_cast<int>(proxy.findGroupByBucketId(bucketId)); });
    }
    void subscribeToEvents(Callback* callback) const
    {
        call("subscribeToEvents", [&](Proxy& proxy) { proxy.subscribeToEvents(callback); });
    }
    dt_error getGroupState(int groupId, GroupState& state) const
    {
        return call("getGroupState", dt_general_error,
                    [&](Proxy& proxy) { return proxy.getGroupState(groupId, state); });
    }
    void pauseGroup(int groupId) const
    {
        call("pauseGroup", [&](Proxy& proxy) { proxy.pauseGroup(groupId); });
    }
    void resumeGroup(int groupId) const
    {
        call("resumeGroup", [&](Proxy& proxy) { proxy.resumeGroup(groupId); });
    }
    void cancelGroup(int groupId) const
    {
        call("cancelGroup", [&](Proxy& proxy) { proxy.cancelGroup(groupId); });
    }
    // `member`: the manager's name for it.
    void fetchGroupsStates(const char* member, std::vector<GroupState>& states) const
    {
        call(member, [&](Proxy& proxy) { proxy.fetchGroupsStates(states); });
    }
    unsigned int getGroupsCount() const
    {
        return call("getGroupsCount", 0u, [](Proxy& proxy) { return proxy.getGroupsCount(); });
    }

private:
    const char* m_prefix;
    const std::unique_ptr<Proxy>& m_proxy;
};

} // namespace fv_transfers
