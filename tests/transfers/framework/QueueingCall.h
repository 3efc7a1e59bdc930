#pragma once

#include "framework/EngineCommand.h"
#include "framework/FileQueueing.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <utility>

namespace fv_test {

// A queueing of one batch whose batch is a test's call: posted as the engine's command, it runs
// where a manager's queued files would go in, on the engine thread in posting order, or on the
// owner's thread at its end.
class QueueingCall : public fv_transfers::IFileQueueing {
public:
    explicit QueueingCall(std::function<void()> call) : m_call(std::move(call)) {}

    void addBatch(std::size_t) override { m_call(); }

    static fv_transfers::EngineQueueFiles command(std::function<void()> call)
    {
        return fv_transfers::EngineQueueFiles{std::make_shared<QueueingCall>(std::move(call)), 0};
    }

private:
    const std::function<void()> m_call;
};

} // namespace fv_test
