/*
 * Throttles repeated log lines with a one-second window per distinct text. Within a window, the
 * first kLinesPerSecond copies pass and the rest are only counted. A closing window emits one
 * summary line. pass works out the lines under the mutex, and write logs them once that lock is
 * released.
 */
#include "shell/LogFloodGate.h"

#include "shell/FerrovanLogger.h"

namespace ferrovan {

namespace {

constexpr std::chrono::seconds kWindow(1);

} // namespace

LogFloodGate::LogFloodGate(Clock clock) : m_clock(std::move(clock)), m_lastSweep(m_clock()) {}

LogFloodGate& LogFloodGate::forPageLines()
{
    static LogFloodGate gate;
    return gate;
}

void LogFloodGate::closeWindow(const std::string& text, const Window& window, std::vector<Line>& out)
{
    // With seen at kLinesPerSecond + 7, the summary reads "text (repeated 7 times)". A window that
    // never went past the limit closes without a line.
    if (window.seen > kLinesPerSecond)
        out.emplace_back(window.priority,
                         text + " (repeated " + std::to_string(window.seen - kLinesPerSecond) + " times)");
}

std::vector<LogFloodGate::Line> LogFloodGate::pass(Poco::Message::Priority priority, const std::string& text)
{
    std::vector<Line> out;
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto now = m_clock();
    // Once a second at most, every window that is over is closed.
    if (now - m_lastSweep >= kWindow) {
        for (auto window = m_windows.begin(); window != m_windows.end();) {
            if (now - window->second.start < kWindow) {
                ++window;
                continue;
            }
            closeWindow(window->first, window->second, out);
            window = m_windows.erase(window);
        }
        m_lastSweep = now;
    }
    auto window = m_windows.find(text);
    // The text's own expired window is closed here, so its summary comes before the copy that
    // opens a fresh window.
    if (window != m_windows.end() && now - window->second.start >= kWindow) {
        closeWindow(window->first, window->second, out);
        m_windows.erase(window);
        window = m_windows.end();
    }
    if (window == m_windows.end()) {
        // Once kTrackedTexts windows are open, a new text is still written but not tracked, so its
        // repeats are not throttled until a sweep frees room.
        if (m_windows.size() < kTrackedTexts)
            m_windows.emplace(text, Window{now, priority, 1});
        out.emplace_back(priority, text);
    } else if (++window->second.seen <= kLinesPerSecond) {
        out.emplace_back(priority, text);
    }
    return out;
}

void LogFloodGate::write(ILogger* log, Poco::Message::Priority priority, const std::string& text)
{
    for (const Line& line : pass(priority, text))
        logLine(log, line.first, line.second);
}

void logPageLine(Poco::Message::Priority priority, const std::string& text)
{
    LogFloodGate::forPageLines().write(CFerrovanLogger::getInstance(), priority, text);
}

} // namespace ferrovan
