/*
 * Tests that CTransferManagerEdge<StandInProxy> forwards each member to the proxy, catches
 * whatever the proxy throws, logs it as kPrefix plus the member name plus the message, and answers
 * that member's failure value. StandInProxy records every member that runs past its `before` hook
 * and answers values that differ from each failure value. The members() table pairs each edge
 * member with a check that is true when the failure value came back. Four tests reuse that table:
 * a throwing proxy, no proxy at all, a working proxy, and steps run through edge.run with no
 * proxy.
 */
#include "framework/TransferManagerEdge.h"

#include "records/TransferConfiguration.h"
#include "support/fixtures/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace fv_transfers;

namespace {

// getGroupState copies the group id into `id`, so a test can tell whether the proxy wrote the
// state.
struct EdgeGroupState {
    int id = 0;
};

struct EdgeCallback {};

// A proxy whose every operation first runs `before` (which may throw), then answers a value no
// failure value equals.
struct StandInProxy {
    using Configuration = TransferConfiguration;
    using GroupState = EdgeGroupState;
    using Callback = EdgeCallback;

    std::function<void()> before = [] {};
    // A member whose `before` throws never reaches emplace_back, so only completed calls are
    // listed; the pass-through test compares this count with the table's size.
    std::vector<std::string> calls;

    void record(const char* member)
    {
        // Runs first so that a throwing hook leaves `calls` untouched.
        before();
        calls.emplace_back(member);
    }
    void startup() { record("startup"); }
    void shutdown() { record("shutdown"); }
    bool hasActiveTransfers()
    {
        record("hasActiveTransfers");
        return true;
    }
    Configuration getConfiguration()
    {
        record("getConfiguration");
        Configuration configuration;
        // members() treats any maxTransferRetries other than 77 as the failure value, so a real
        // answer must carry 77.
        configuration.maxTransferRetries = 77;
        return configuration;
    }
    dt_error setConfiguration(const Configuration&)
    {
        record("setConfiguration");
        return dt_success;
    }
    std::int32_t findGroupByBucketId(const std::string&)
    {
        record("findGroupByBucketId");
        // Any id but -1 counts as a real answer in members().
        return 5;
    }
    void subscribeToEvents(Callback*) { record("subscribeToEvents"); }
    dt_error getGroupState(std::int32_t groupId, GroupState& state)
    {
        record("getGroupState");
        // On success state.id becomes the requested id, so the check's 42 turns into 1.
        state.id = groupId;
        return dt_success;
    }
    void pauseGroup(std::int32_t) { record("pauseGroup"); }
    void resumeGroup(std::int32_t) { record("resumeGroup"); }
    void cancelGroup(std::int32_t) { record("cancelGroup"); }
    void fetchGroupsStates(std::vector<GroupState>& states)
    {
        record("fetchGroupsStates");
        // A single entry makes an empty vector mean failure.
        states.push_back(GroupState{9});
    }
    unsigned int getGroupsCount()
    {
        record("getGroupsCount");
        // Nonzero because members() treats 0u as the failure value.
        return 3;
    }
};

using Edge = CTransferManagerEdge<StandInProxy>;
// The expected log lines are built from this prefix: kPrefix + member name + ": " + the exception
// message.
constexpr const char* kPrefix = "Exception when executing method fv_transfers::CStandInManager::";

// One member called through the edge; true when it answered the member's failure value (always,
// for a member that answers nothing).
struct Member {
    const char* name;
    std::function<bool(const Edge& edge)> answersFailure;
    // False for members that return nothing: their check is always true, so the pass-through test
    // skips its EXPECT_FALSE for them.
    bool answers = true;
};

std::vector<Member> members()
{
    // Members that return nothing use the comma operator to make the call and then yield true.
    return {
        {"startup", [](const Edge& edge) { return edge.startup(), true; }, false},
        {"shutdown", [](const Edge& edge) { return edge.shutdown(), true; }, false},
        {"hasActiveTransfers", [](const Edge& edge) { return !edge.hasActiveTransfers(); }},
        {"getConfiguration", [](const Edge& edge) { return edge.getConfiguration().maxTransferRetries != 77; }},
        {"setConfiguration",
         [](const Edge& edge) { return edge.setConfiguration(TransferConfiguration()) == dt_general_error; }},
        {"findGroupByBucketId", [](const Edge& edge) { return edge.findGroupByBucketId("B") == -1; }},
        {"subscribeToEvents", [](const Edge& edge) { return edge.subscribeToEvents(nullptr), true; }, false},
        {"getGroupState",
         [](const Edge& edge) {
             EdgeGroupState state{42};
             // On failure the edge must also leave the state alone, so 42 survives; a proxy answer
             // would have set it to 1.
             return edge.getGroupState(1, state) == dt_general_error && state.id == 42;
         }},
        {"pauseGroup", [](const Edge& edge) { return edge.pauseGroup(1), true; }, false},
        {"resumeGroup", [](const Edge& edge) { return edge.resumeGroup(1), true; }, false},
        {"cancelGroup", [](const Edge& edge) { return edge.cancelGroup(1), true; }, false},
        {"fetchGroupsInfo",
         [](const Edge& edge) {
             std::vector<EdgeGroupState> states;
             // The edge is given the name to log explicitly, so this entry is listed as
             // fetchGroupsInfo and its log line carries that name.
             edge.fetchGroupsStates("fetchGroupsInfo", states);
             return states.empty();
         }},
        {"getGroupsCount", [](const Edge& edge) { return edge.getGroupsCount() == 0u; }},
    };
}

} // namespace

TEST(TransferManagerEdge, WhatAProxyThrowsIsLoggedUnderTheMemberAndItsFailureValueAnswered)
{
    // Each member gets a fresh log capture and proxy, so every count covers one call only.
    for (const Member& member : members()) {
        fv_test::LogCapture log;
        auto proxy = std::make_unique<StandInProxy>();
        proxy->before = [] { throw std::runtime_error("the proxy failed"); };
        const Edge edge(kPrefix, proxy);
        EXPECT_TRUE(member.answersFailure(edge)) << member.name;
        // Exactly one line per failed call, ending in the runtime_error's what() text.
        EXPECT_EQ(1, log.count(std::string(kPrefix) + member.name + ": the proxy failed")) << member.name;
    }
}

TEST(TransferManagerEdge, AnExceptionOfNoStandardTypeIsCaughtToo)
{
    fv_test::LogCapture log;
    auto proxy = std::make_unique<StandInProxy>();
    // An int is not derived from std::exception, so the expected log text is "unknown exception".
    proxy->before = [] { throw 7; };
    const Edge edge(kPrefix, proxy);
    EXPECT_EQ(dt_general_error, edge.setConfiguration(TransferConfiguration()));
    EXPECT_EQ(1, log.count(std::string(kPrefix) + "setConfiguration: unknown exception"));
}

TEST(TransferManagerEdge, WithoutAProxyEveryMemberAnswersItsFailureValueQuietly)
{
    fv_test::LogCapture log;
    // A null proxy: the members must still answer failure, yet nothing may be logged as an
    // exception.
    const std::unique_ptr<StandInProxy> none;
    const Edge edge(kPrefix, none);
    for (const Member& member : members())
        EXPECT_TRUE(member.answersFailure(edge)) << member.name;
    EXPECT_EQ(0, log.count("Exception"));
}

TEST(TransferManagerEdge, AProxyThatAnswersIsCalledOnceAndItsAnswersPassThrough)
{
    auto proxy = std::make_unique<StandInProxy>();
    const Edge edge(kPrefix, proxy);
    for (const Member& member : members()) {
        const bool failed = member.answersFailure(edge);
        if (member.answers) {
            EXPECT_FALSE(failed) << member.name;
        }
    }
    // Every table entry calls exactly one proxy member, so equal sizes mean the edge called each
    // member once.
    EXPECT_EQ(members().size(), proxy->calls.size());
}

TEST(TransferManagerEdge, TheManagersOwnStepsRunWithoutAProxyAndAreGuarded)
{
    fv_test::LogCapture log;
    const std::unique_ptr<StandInProxy> none;
    const Edge edge(kPrefix, none);
    bool ran = false;
    // run executes the step even with no proxy, and a step that throws is logged under the name
    // given.
    edge.run("CStandInManager", [&] { ran = true; });
    EXPECT_TRUE(ran);
    edge.run("~CStandInManager", [] { throw std::runtime_error("gone wrong"); });
    EXPECT_EQ(1, log.count(std::string(kPrefix) + "~CStandInManager: gone wrong"));
}
