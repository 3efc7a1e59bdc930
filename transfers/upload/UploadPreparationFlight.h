#pragma once

#include "core/base/DtError.h"

#include <memory>
#include <optional>
#include <utility>

namespace fv_transfers {

class TaskCompletion;

// The one preparation of an upload file queued on the executor, and how it ended. The file calls
// it under its lock only.
class CUploadPreparationFlight {
public:
    // A preparation was queued; null when the executor had ended.
    void start(std::shared_ptr<TaskCompletion> flight) { m_flight = std::move(flight); }
    // Told by the preparation's completion, which runs before the flight reads as finished: the
    // engine it wakes must find the result.
    void ended(dt_error result);
    bool started() const { return m_flight != nullptr; }
    bool running() const;
    // The result of a preparation that ran, which is forgotten; nothing when none was started.
    std::optional<dt_error> takeResult();
    const std::shared_ptr<TaskCompletion>& current() const { return m_flight; }

private:
    std::shared_ptr<TaskCompletion> m_flight;
    bool m_ended = false;
    dt_error m_result = dt_success;
};

} // namespace fv_transfers
