#pragma once

#include <cstdint>

namespace fv_transfers {

// Which channel events a download file still acts on, and how its end was taken: subscribed to
// channels built for its ranges, how many of them are done, finished (no further event is acted
// on), a channel asked to stop (the temporary file goes on release). The file calls it under its
// lock only.
class CDownloadFileEnding {
public:
    // Channels were built for `total` ranges, `done` of them done already.
    void subscribe(std::uint32_t total, std::uint32_t done);
    void unsubscribe() { m_subscribed = false; }
    // Whether a channel's event is acted on.
    bool acting() const { return !m_finished && m_subscribed; }

    // One more range is done; true when it was the last.
    bool rangeCompleted();
    void finish() { m_finished = true; }
    // The file runs again on the channels it has.
    void resume() { m_finished = false; }

    // A channel asked to stop: nothing more is acted on.
    void stopRequested();
    bool cancelledByChannel() const { return m_cancelledByChannel; }

private:
    std::uint32_t m_rangesTotal = 0;
    std::uint32_t m_rangesDone = 0; // restored done and completed by channels
    bool m_finished = false;
    bool m_subscribed = false;
    bool m_cancelledByChannel = false;
};

} // namespace fv_transfers
