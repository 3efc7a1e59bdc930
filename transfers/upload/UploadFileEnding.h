#pragma once

namespace fv_transfers {

// Which events an upload file still acts on, and how its end was taken: finished (its channels'
// events are no longer acted on), its one part's completion taken (the file completes, whatever
// reaches it first), every event discarded (cancelled, or refused by the service). The file calls
// it under its lock only.
class CUploadFileEnding {
public:
    // Channels were built: the file runs.
    void run();
    // A failed file runs again on the channels it has.
    void resume() { m_finished = false; }
    void finish() { m_finished = true; }
    bool finished() const { return m_finished; }

    // Cancelled: nothing more is acted on.
    void discard();
    // The service refuses the file: nothing more is acted on, and its dequeue is asked once;
    // true the first time.
    bool refuse();
    bool refused() const { return m_refused; }
    bool discarding() const { return m_discarding; }

    // The single part's completion was taken, and whether its commit marked the file's row
    // completed too.
    void beginCompletion() { m_completing = true; }
    bool completing() const { return m_completing; }
    void completionStored(bool stored) { m_completionStored = stored; }
    bool completionStored() const { return m_completionStored; }

private:
    bool m_finished = false;
    bool m_completing = false;
    bool m_completionStored = false;
    bool m_discarding = false;
    bool m_refused = false;
};

} // namespace fv_transfers
