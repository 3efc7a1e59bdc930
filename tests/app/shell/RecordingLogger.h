/*
 * Provides an `ILogger` for tests. Its stream writes into a Poco logger whose in-memory channel
 * records each message's priority and text under a mutex. The count helpers filter a copy of those
 * lines by priority and by a substring or suffix. Each instance creates a Poco logger with a
 * unique name from a process-wide counter, and destroys it after dropping the stream.
 */
#pragma once

#include "core/log/LogStream.h"
#include "shell/Logger.h"

#include <Poco/AutoPtr.h>
#include <Poco/Channel.h>
#include <Poco/Logger.h>
#include <Poco/Message.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace fv_test {

struct LoggedLine {
    Poco::Message::Priority priority;
    std::string text;
};

// An ILogger that keeps every line it is given, for tests to read.
class RecordingLogger : public ferrovan::ILogger {
public:
    // The members initialise in declaration order, so `m_channel` and `m_name` exist before the
    // stream's logger is created. The `PRIO_TRACE` level lets every priority reach the channel.
    RecordingLogger()
        : m_channel(new Channel), m_name("fv-test-recording-" + std::to_string(nextId())),
          m_stream(std::make_unique<fv_transfers::CLogStream>(
              Poco::Logger::create(m_name, m_channel, Poco::Message::PRIO_TRACE)))
    {
    }
    ~RecordingLogger() override
    {
        // The stream is dropped before its Poco logger is destroyed, so it never writes to a
        // destroyed logger.
        m_stream.reset();
        Poco::Logger::destroy(m_name);
    }
    RecordingLogger(const RecordingLogger&) = delete;
    RecordingLogger& operator=(const RecordingLogger&) = delete;

    fv_transfers::CLogStream& getStream() override { return *m_stream; }
    // The mutex is recursive, so a thread that already holds it can lock it again.
    void lock() override { m_lock.lock(); }
    void unlock() override { m_lock.unlock(); }

    std::vector<LoggedLine> lines() const { return m_channel->lines(); }
    // How many lines of `priority` contain `piece`.
    int count(Poco::Message::Priority priority, const std::string& piece) const
    {
        return countIf(priority, [&](const std::string& text) { return text.find(piece) != std::string::npos; });
    }
    // How many lines of `priority` end with `end`.
    int countEndingWith(Poco::Message::Priority priority, const std::string& end) const
    {
        return countIf(priority, [&](const std::string& text) {
            // The size check comes first because `compare` throws when the start position passes
            // the end.
            return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
        });
    }

private:
    class Channel : public Poco::Channel {
    public:
        void log(const Poco::Message& message) override
        {
            // Log calls may come from several threads, so the channel's own mutex guards the list.
            std::lock_guard<std::mutex> guard(m_lock);
            m_lines.push_back({message.getPriority(), message.getText()});
        }
        std::vector<LoggedLine> lines() const
        {
            std::lock_guard<std::mutex> guard(m_lock);
            // Returning a copy lets callers read the lines without holding the lock.
            return m_lines;
        }

    private:
        mutable std::mutex m_lock;
        std::vector<LoggedLine> m_lines;
    };

    template <typename Predicate> int countIf(Poco::Message::Priority priority, Predicate matches) const
    {
        const auto all = lines();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const LoggedLine& line) {
            return line.priority == priority && matches(line.text);
        }));
    }

    static int nextId()
    {
        // The atomic counter gives loggers built concurrently distinct names, since Poco refuses
        // to create two loggers with the same name.
        static std::atomic<int> id{0};
        return ++id;
    }

    // The channel is reference-counted and shared with the Poco logger.
    Poco::AutoPtr<Channel> m_channel;
    std::string m_name;
    std::recursive_mutex m_lock;
    std::unique_ptr<fv_transfers::CLogStream> m_stream;
};

} // namespace fv_test
