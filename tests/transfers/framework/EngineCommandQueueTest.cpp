#include "framework/EngineCommandQueue.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

using namespace fv_transfers;

namespace {

constexpr std::chrono::seconds kPopDeadline{20};

// What the popping thread has taken, per pusher; pushers wait on it for their own commands.
struct Popped {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::int32_t> next; // the number each pusher's next command must carry
    bool outOfOrder = false;

    explicit Popped(std::size_t pushers) : next(pushers, 0) {}

    void record(std::size_t pusher, std::int32_t number)
    {
        std::lock_guard<std::mutex> guard(lock);
        outOfOrder = outOfOrder || number != next[pusher];
        next[pusher] = number + 1;
        changed.notify_all();
    }

    bool waitFor(std::size_t pusher, std::int32_t number)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, kPopDeadline, [&] { return next[pusher] > number; });
    }
};

// Pops until the stop, recording each command's pusher (the group id) and number (the flag
// carries none, so the number rides in the id's low bits).
void popUntilStop(CEngineCommandQueue& queue, Popped& popped, std::int32_t perPusher)
{
    for (;;) {
        const EngineCommand command = queue.waitAndPop();
        if (std::holds_alternative<EngineStop>(command))
            return;
        if (const auto* resume = std::get_if<EngineResumeGroup>(&command))
            popped.record(static_cast<std::size_t>(resume->groupId / perPusher), resume->groupId % perPusher);
    }
}

} // namespace

// Each pusher waits for its command to be taken before it pushes the next, so most pushes find
// the popping thread asleep, some find it busy with another pusher's command: no command may be
// lost or wait for a later push to be found, and each pusher's come in its order.
TEST(EngineCommandQueue, EveryPushReachesThePopperAsleepOrBusy)
{
    fv_test::Watchdog watchdog("the popping thread");
    constexpr std::size_t kPushers = 4;
    constexpr std::int32_t kPerPusher = 3000;
    CEngineCommandQueue queue;
    Popped popped(kPushers);
    std::thread popper([&] { popUntilStop(queue, popped, kPerPusher); });
    std::vector<std::thread> pushers;
    std::vector<char> allTaken(kPushers, 0);
    for (std::size_t pusher = 0; pusher < kPushers; ++pusher)
        pushers.emplace_back([&, pusher] {
            for (std::int32_t number = 0; number < kPerPusher; ++number) {
                queue.push(EngineResumeGroup{static_cast<std::int32_t>(pusher) * kPerPusher + number, false});
                if (!popped.waitFor(pusher, number))
                    return;
            }
            allTaken[pusher] = 1;
        });
    for (std::thread& pusher : pushers)
        pusher.join();
    queue.push(EngineStop{});
    popper.join();
    for (std::size_t pusher = 0; pusher < kPushers; ++pusher)
        EXPECT_EQ(1, allTaken[pusher]) << "pusher " << pusher;
    EXPECT_FALSE(popped.outOfOrder);
}

// Commands pushed in a burst while the popper works are all found without a wake-up of their own.
TEST(EngineCommandQueue, ABurstPushedAtOnceIsPoppedWholeInOrder)
{
    fv_test::Watchdog watchdog("the popping thread");
    constexpr std::int32_t kCommands = 10000;
    CEngineCommandQueue queue;
    Popped popped(1);
    std::thread popper([&] { popUntilStop(queue, popped, kCommands); });
    for (std::int32_t number = 0; number < kCommands; ++number)
        queue.push(EngineResumeGroup{number, false});
    queue.push(EngineStop{});
    popper.join();
    EXPECT_EQ(kCommands, popped.next[0]);
    EXPECT_FALSE(popped.outOfOrder);
}
