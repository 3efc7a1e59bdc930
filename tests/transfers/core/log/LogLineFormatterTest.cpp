#include "core/log/LocalTimeOffset.h"
#include "core/log/LogLineFormatter.h"

#include <Poco/AutoPtr.h>
#include <Poco/DateTime.h>
#include <Poco/Message.h>
#include <Poco/PatternFormatter.h>
#include <Poco/Runnable.h>
#include <Poco/Thread.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using fv_transfers::CLocalTimeOffset;
using fv_transfers::CLogLineFormatter;
using Poco::Message;

namespace {

// The process's time zone while it lives (none: the system's own); nothing else runs meanwhile in these tests.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone)
    {
        if (const char* previous = std::getenv("TZ"))
            m_previous = previous;
        m_hadOne = std::getenv("TZ") != nullptr;
        if (zone)
            ::setenv("TZ", zone, 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ~ScopedTimeZone()
    {
        if (m_hadOne)
            ::setenv("TZ", m_previous.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    bool m_hadOne = false;
    std::string m_previous;
};

// POSIX rules, so the cases need no zone files: no daylight saving, a whole hour, a quarter and
// half hours, and daylight saving switched at a whole and a half hour of UTC.
const char* const kZones[] = {"UTC0", "<+0545>-5:45", "CET-1CEST,M3.5.0,M10.5.0/3", "EST5EDT,M3.2.0,M11.1.0",
                              "NST3:30NDT,M3.2.0,M11.1.0"};

// What the log wrote before it had a formatter of its own.
std::string pocoLine(const Message& message)
{
    Poco::AutoPtr<Poco::PatternFormatter> formatter =
        Poco::makeAuto<Poco::PatternFormatter>("[%n-%e-%y %H:%M:%S:%i] [%I %T] [%p] %t");
    formatter->setProperty("times", "local");
    std::string line;
    formatter->format(message, line);
    return line;
}

std::string ourLine(CLogLineFormatter& formatter, const Message& message)
{
    std::string line;
    formatter.format(message, line);
    return line;
}

Message messageAt(const Poco::Timestamp& time, Message::Priority priority, const std::string& text)
{
    Message message("test", text, priority);
    message.setTime(time);
    return message;
}

Poco::Timestamp utc(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    return Poco::DateTime(year, month, day, hour, minute, second, millisecond).timestamp();
}

// The part of a line after its time.
std::string afterTheTime(const std::string& line)
{
    const std::string::size_type end = line.find("] ");
    return end == std::string::npos ? line : line.substr(end + 2);
}

} // namespace

// Poco's formatter takes the daylight saving of the moment it runs, so its lines are compared at
// the present time.
TEST(LogLineFormatter, WritesWhatPocosPatternFormatterWritesInEveryZone)
{
    const char* const texts[] = {"plain", "", "tab\tand caf\xc3\xa9", "[brackets] 100%"};
    for (const char* zone : kZones) {
        const ScopedTimeZone scoped(zone);
        CLogLineFormatter formatter;
        for (int priority = Message::PRIO_FATAL; priority <= Message::PRIO_TRACE; ++priority) {
            for (const char* text : texts) {
                const Message message("test", text, static_cast<Message::Priority>(priority));
                EXPECT_EQ(pocoLine(message), ourLine(formatter, message)) << zone << " " << priority << " " << text;
            }
        }
    }
}

TEST(LogLineFormatter, WritesEveryCalendarFieldAsPocoDoes)
{
    const Poco::Timestamp times[] = {
        utc(2026, 12, 31, 23, 59, 59, 999), utc(2027, 1, 1, 0, 0, 0, 0),       utc(2024, 2, 29, 12, 0, 0, 1),
        utc(2000, 2, 29, 9, 5, 7, 42),      utc(2099, 10, 9, 10, 10, 10, 100), utc(1999, 1, 1, 1, 1, 1, 1),
    };
    const ScopedTimeZone scoped("UTC0");
    CLogLineFormatter formatter;
    for (const Poco::Timestamp& time : times) {
        const Message message = messageAt(time, Message::PRIO_INFORMATION, "text");
        EXPECT_EQ(pocoLine(message), ourLine(formatter, message));
    }
}

// One formatter across each switch, each line a minute or less after the one before.
TEST(LogLineFormatter, ShowsADaylightSavingSwitchFromTheFirstLineAfterIt)
{
    struct Case {
        const char* zone;
        Poco::Timestamp time;
        const char* written;
    };
    const Case cases[] = {
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 3, 8, 6, 59, 59, 999), "[3-8-26 01:59:59:999]"},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 3, 8, 7, 0, 0, 0), "[3-8-26 03:00:00:000]"},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 11, 1, 5, 59, 59, 999), "[11-1-26 01:59:59:999]"},
        {"EST5EDT,M3.2.0,M11.1.0", utc(2026, 11, 1, 6, 0, 0, 0), "[11-1-26 01:00:00:000]"},
        // Switched at half past a UTC hour: an answer kept for a UTC hour would be wrong here.
        {"NST3:30NDT,M3.2.0,M11.1.0", utc(2026, 3, 8, 5, 29, 59, 999), "[3-8-26 01:59:59:999]"},
        {"NST3:30NDT,M3.2.0,M11.1.0", utc(2026, 3, 8, 5, 30, 0, 0), "[3-8-26 03:00:00:000]"},
        {"NST3:30NDT,M3.2.0,M11.1.0", utc(2026, 11, 1, 4, 29, 59, 999), "[11-1-26 01:59:59:999]"},
        {"NST3:30NDT,M3.2.0,M11.1.0", utc(2026, 11, 1, 4, 30, 0, 0), "[11-1-26 01:00:00:000]"},
    };
    for (std::size_t first = 0; first < std::size(cases); first += 4) {
        const ScopedTimeZone scoped(cases[first].zone);
        CLogLineFormatter formatter;
        for (std::size_t i = first; i < first + 4; ++i) {
            const std::string line = ourLine(formatter, messageAt(cases[i].time, Message::PRIO_INFORMATION, "x"));
            EXPECT_EQ(std::string(cases[i].written) + " [0 ] [Information] x", line) << cases[i].zone;
        }
    }
}

TEST(LocalTimeOffset, AChangedZoneShowsFromTheNextMinute)
{
    const std::int64_t minute = utc(2026, 6, 1, 12, 0, 0, 0).epochTime();
    CLocalTimeOffset offset;
    {
        const ScopedTimeZone scoped("UTC0");
        EXPECT_EQ(0, offset.secondsAt(minute));
    }
    const ScopedTimeZone scoped("<+0545>-5:45");
    EXPECT_EQ(5 * 3600 + 45 * 60, offset.secondsAt(minute + 60));
    EXPECT_EQ(5 * 3600 + 45 * 60, offset.secondsAt(minute - 60));
}

// Log files each keep their own offset, so their writers ask the C library at the same time.
// Without TZ the C library frees and copies the zone's name on every question: under
// ThreadSanitizer this showed as a race when two threads asked at once.
TEST(LocalTimeOffset, OffsetsAskedOnSeveralThreadsAtOnceAgreeWithTheZone)
{
    const ScopedTimeZone scoped(nullptr);
    const std::int64_t start = utc(2026, 6, 1, 12, 0, 0, 0).epochTime();
    constexpr int kThreads = 4;
    constexpr int kMinutes = 200;
    std::vector<int> expected;
    CLocalTimeOffset alone;
    for (int m = 0; m < kMinutes; ++m)
        expected.push_back(alone.secondsAt(start + 60 * m));
    std::vector<int> wrong(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&wrong, &expected, start, t] {
            CLocalTimeOffset offset;
            for (int m = 0; m < kMinutes; ++m)
                if (offset.secondsAt(start + 60 * m) != expected[m])
                    ++wrong[t];
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(std::vector<int>(kThreads, 0), wrong);
}

// Started by Poco's own code rather than through a functor in the test: ThreadSanitizer sees
// only one side of the reference count Poco's functor start shares with its thread.
class FormatBoth : public Poco::Runnable {
public:
    FormatBoth(const std::function<void(std::string&, std::string&)>& both, std::string& pocos, std::string& ours)
        : m_both(both), m_pocos(pocos), m_ours(ours)
    {
    }
    void run() override { m_both(m_pocos, m_ours); }

private:
    std::function<void(std::string&, std::string&)> m_both;
    std::string& m_pocos;
    std::string& m_ours;
};

// A line made without a Poco::Message names its thread as one made with it would.
TEST(LogLineFormatter, NamesTheWritingThreadAsAPocoMessageDoes)
{
    const auto both = [](std::string& pocos, std::string& ours) {
        CLogLineFormatter formatter;
        ours.clear();
        pocos = afterTheTime(pocoLine(Message("test", "from here", Message::PRIO_WARNING)));
        formatter.formatNow(Message::PRIO_WARNING, "from here", ours);
        ours = afterTheTime(ours);
    };
    std::string pocos;
    std::string ours;
    both(pocos, ours);
    EXPECT_EQ(pocos, ours) << "a thread Poco did not start";

    FormatBoth onThread(both, pocos, ours);
    Poco::Thread thread("fv-log-test");
    thread.start(onThread);
    thread.join();
    EXPECT_NE(std::string::npos, ours.find(" fv-log-test] [Warning] from here")) << ours;
    EXPECT_EQ(pocos, ours) << "a named Poco thread";
}
