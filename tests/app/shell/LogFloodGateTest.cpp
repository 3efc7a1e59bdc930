/*
 * Tests LogFloodGate, which limits how often one text is written. Within a one-second window, at
 * most kLinesPerSecond lines of a given text pass. The number held back comes out as a "(repeated
 * N times)" line at that text's priority, placed ahead of the next line passed after its second
 * ends. The fixture drives the gate with a steady_clock time it advances by hand, and also covers
 * untracked texts past kTrackedTexts and write(), which sends passed lines to a logger.
 */
#include "RecordingLogger.h"
#include "shell/LogFloodGate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

using ferrovan::LogFloodGate;
using std::chrono::milliseconds;
using Line = LogFloodGate::Line;

constexpr auto kInfo = Poco::Message::PRIO_INFORMATION;
constexpr auto kError = Poco::Message::PRIO_ERROR;

// A gate on a clock the test moves.
class LogFloodGateTest : public ::testing::Test {
protected:
    std::vector<Line> pass(const std::string& text, Poco::Message::Priority priority = kInfo)
    {
        return m_gate.pass(priority, text);
    }
    // Passes `text` `times` times; the lines let through, in order.
    std::vector<Line> passMany(const std::string& text, int times, Poco::Message::Priority priority = kInfo)
    {
        std::vector<Line> all;
        for (int i = 0; i < times; ++i)
            for (Line& line : pass(text, priority))
                all.push_back(std::move(line));
        return all;
    }
    void advance(milliseconds by) { m_now += by; }

    std::chrono::steady_clock::time_point m_now{};
    // m_now is declared first, so it is initialized before the gate whose clock lambda reads it.
    LogFloodGate m_gate{[this] { return m_now; }};
};

TEST_F(LogFloodGateTest, OfOneLineWithinASecondTheFirstHundredAreWrittenAndTheRestCountedOnce)
{
    // Of 150 passes, 100 go through and 50 are held.
    EXPECT_EQ(passMany("Received query: method x", 150).size(), LogFloodGate::kLinesPerSecond);
    advance(milliseconds(999));
    EXPECT_TRUE(pass("Received query: method x").empty()) << "still the same second";

    advance(milliseconds(1));
    // At 1000 ms a new second begins. The held count is 51, from the 50 held at first plus the one
    // at 999 ms. The report comes first, then the line itself.
    EXPECT_EQ(pass("Received query: method x"),
              (std::vector<Line>{{kInfo, "Received query: method x (repeated 51 times)"},
                                 {kInfo, "Received query: method x"}}));
    // A new second starts with the line that closed the last one.
    EXPECT_EQ(passMany("Received query: method x", 120).size(), LogFloodGate::kLinesPerSecond - 1);
}

TEST_F(LogFloodGateTest, OtherLinesPassWhileOneFloodsAndItsCountComesWithTheNextLineAfterItsSecond)
{
    // 300 error lines: 100 are written and 200 are held, while other texts keep passing.
    passMany("flood", 300, kError);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pass("other " + std::to_string(i)), (std::vector<Line>{{kInfo, "other " + std::to_string(i)}}));

    advance(milliseconds(1500));
    EXPECT_EQ(pass("later"), (std::vector<Line>{{kError, "flood (repeated 200 times)"}, {kInfo, "later"}}));
    advance(milliseconds(1500));
    // The count was emitted with "later" and cleared, so nothing is reported this time.
    EXPECT_EQ(pass("last"), (std::vector<Line>{{kInfo, "last"}})) << "nothing left to count";
}

TEST_F(LogFloodGateTest, AHundredInASecondIsNoFlood)
{
    for (int second = 0; second < 3; ++second) {
        EXPECT_EQ(passMany("steady", 100).size(), 100u);
        advance(milliseconds(1000));
    }
    // Exactly 100 per second never holds a line back, so no report appears.
    EXPECT_EQ(pass("steady"), (std::vector<Line>{{kInfo, "steady"}}));
}

// Past the texts it can follow at once, the gate lets every line through rather than drop one.
TEST_F(LogFloodGateTest, MoreDifferentLinesThanItFollowsAllPass)
{
    std::size_t written = 0;
    for (std::size_t i = 0; i < LogFloodGate::kTrackedTexts + 500; ++i)
        written += pass("line " + std::to_string(i)).size();
    // Each text is new and passed once, so every call must let its line through.
    EXPECT_EQ(written, LogFloodGate::kTrackedTexts + 500);
}

TEST_F(LogFloodGateTest, WritesWhatItLetsThroughToTheLog)
{
    fv_test::RecordingLogger log;
    for (int i = 0; i < 150; ++i)
        m_gate.write(&log, kError, "refused");
    advance(milliseconds(1000));
    m_gate.write(&log, kInfo, "next");

    // 150 writes give 100 lines let through, plus the report line, which also contains the text,
    // making 101. countEndingWith singles out the report.
    EXPECT_EQ(log.count(kError, "refused"), 101);
    EXPECT_EQ(log.countEndingWith(kError, "refused (repeated 50 times)"), 1);
    EXPECT_EQ(log.count(kInfo, "next"), 1);
}

} // namespace
