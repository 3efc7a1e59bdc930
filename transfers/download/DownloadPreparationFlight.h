#pragma once

#include "core/base/DtError.h"

#include <memory>
#include <utility>

namespace fv_transfers {

class TaskCompletion;

// The one preparation of a download file queued on the executor, how it ended, whether the
// engine waits for it and whether the file was found prepared. The file calls it under its lock
// only.
class CDownloadPreparationFlight {
public:
    // Queued or running and not yet ended.
    bool running() const;
    // A preparation is about to be queued: marked before the file's lock is let go of, as the
    // task may end meanwhile.
    void begin() { m_preparing = true; }
    void start(std::shared_ptr<TaskCompletion> flight) { m_flight = std::move(flight); }
    // The engine found the file not ready: the preparation's end wakes it.
    void engineWaits() { m_engineWaits = true; }
    // Told by the preparation as it ends; whether the engine waits for it.
    bool ended(dt_error result);

    dt_error error() const { return m_error; }
    void fail(dt_error error) { m_error = error; }
    void clearError() { m_error = dt_success; }

    bool prepared() const { return m_prepared; }
    void setPrepared(bool prepared) { m_prepared = prepared; }

private:
    std::shared_ptr<TaskCompletion> m_flight;
    dt_error m_error = dt_success;
    bool m_preparing = false;
    bool m_engineWaits = false;
    bool m_prepared = false;
};

} // namespace fv_transfers
