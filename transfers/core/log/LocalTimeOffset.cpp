#include "core/log/LocalTimeOffset.h"

#include <ctime>
#include <mutex>

namespace fv_transfers {

namespace {

// The packed word: the minute in the high bits, a bit saying the word holds an answer, and the
// offset plus its bias in the low bits (offsets span less than a day either way).
constexpr int kMinuteShift = 21;
constexpr std::uint64_t kKnownBit = std::uint64_t(1) << 20;
constexpr std::int64_t kOffsetBias = std::int64_t(1) << 19;
constexpr std::uint64_t kOffsetMask = kKnownBit - 1;

std::uint64_t packOffset(std::int64_t minute, int offset)
{
    return (static_cast<std::uint64_t>(minute) << kMinuteShift) | kKnownBit |
           static_cast<std::uint64_t>(offset + kOffsetBias);
}

bool holdsMinute(std::uint64_t known, std::int64_t minute)
{
    return (known & kKnownBit) != 0 && (known >> kMinuteShift) == (packOffset(minute, 0) >> kMinuteShift);
}

int offsetIn(std::uint64_t known)
{
    return static_cast<int>(static_cast<std::int64_t>(known & kOffsetMask) - kOffsetBias);
}

std::int64_t minuteOf(std::int64_t utcSeconds)
{
    return utcSeconds >= 0 ? utcSeconds / 60 : -((-utcSeconds + 59) / 60);
}

// tzset first: localtime_r alone keeps the zone it found the first time. One caller at a time:
// glibc's own lock around the zone it frees and copies is one the sanitizers cannot see.
int askTheCLibrary(std::int64_t utcSeconds)
{
    static std::mutex zoneLock;
    const std::lock_guard<std::mutex> lock(zoneLock);
    ::tzset();
    const std::time_t when = static_cast<std::time_t>(utcSeconds);
    std::tm local{};
    if (::localtime_r(&when, &local) == nullptr)
        return 0;
    return static_cast<int>(local.tm_gmtoff);
}

} // namespace

int CLocalTimeOffset::secondsAt(std::int64_t utcSeconds)
{
    const std::int64_t minute = minuteOf(utcSeconds);
    const std::uint64_t known = m_known.load(std::memory_order_relaxed);
    if (holdsMinute(known, minute))
        return offsetIn(known);
    const int offset = askTheCLibrary(utcSeconds);
    m_known.store(packOffset(minute, offset), std::memory_order_relaxed);
    return offset;
}

} // namespace fv_transfers
