#pragma once

#include "shell/Logger.h"

#include <Poco/Message.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace ferrovan {

// Keeps a flood of one line from filling the log: of identical lines within a second, the first
// kLinesPerSecond are written and the rest counted, then written as one line "<line> (repeated N
// times)" once that second is over (with the next line that passes). A page can ask for a line
// thousands of times a second; unchecked, those would rotate every earlier line away.
class LogFloodGate {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    using Line = std::pair<Poco::Message::Priority, std::string>;

    static constexpr std::size_t kLinesPerSecond = 100;
    // Lines of more texts than this within a second are written as they come.
    static constexpr std::size_t kTrackedTexts = 1024;

    explicit LogFloodGate(Clock clock = &std::chrono::steady_clock::now);

    // The gate of every line a page's requests and navigations make.
    static LogFloodGate& forPageLines();

    // The lines to write now for `text`, in order: the counts of floods whose second is over,
    // then `text` itself unless it is held back.
    std::vector<Line> pass(Poco::Message::Priority priority, const std::string& text);
    // Writes what pass() lets through to `log`.
    void write(ILogger* log, Poco::Message::Priority priority, const std::string& text);

private:
    struct Window {
        std::chrono::steady_clock::time_point start;
        Poco::Message::Priority priority;
        std::size_t seen;
    };
    static void closeWindow(const std::string& text, const Window& window, std::vector<Line>& out);

    Clock m_clock;
    std::mutex m_mutex; // everything below
    std::map<std::string, Window> m_windows;
    std::chrono::steady_clock::time_point m_lastSweep;
};

// Writes one line a page drove to the program's log, through the page's gate.
void logPageLine(Poco::Message::Priority priority, const std::string& text);

} // namespace ferrovan
