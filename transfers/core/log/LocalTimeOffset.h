#pragma once

#include <atomic>
#include <cstdint>

namespace fv_transfers {

// How far local time is ahead of UTC, as the C library's time zone says. Asking the C library
// is dear (it reads its zone file again on every tzset), so the answer is kept for the minute
// it was asked about: a change of zone or a daylight-saving switch (always on a whole minute,
// also in zones half an hour off) shows from the next minute's lines on. Any thread; a lock
// only around the once-a-minute question.
class CLocalTimeOffset {
public:
    // Seconds east of UTC at `utcSeconds` (since the epoch).
    int secondsAt(std::int64_t utcSeconds);

private:
    // The minute last asked about and its offset, packed in one word so that no reader sees
    // the offset of one minute with another.
    std::atomic<std::uint64_t> m_known{0};
};

} // namespace fv_transfers
