/*
 * Builds the delayed log as a Poco channel chain. A logger with a fixed name feeds the shared log
 * formatter. That formatter's output gets the "[DELAYED] " prefix from a pattern formatter and
 * lands in the bounded InMemoryLogChannel. replayDelayedMessages later reads that store back,
 * message by message.
 */
#include "shell/InMemoryLogger.h"

#include "core/log/LogFormatter.h"

#include <Poco/Logger.h>
#include <Poco/PatternFormatter.h>

#include <string>

namespace ferrovan {

namespace {

const char* const kDelayedLoggerName = "FVDelayedLogger";

} // namespace

InMemoryLogger::InMemoryLogger(std::size_t capacity)
    : m_store(Poco::makeAuto<InMemoryLogChannel>(capacity)),
      m_delayedPrefix(
          Poco::makeAuto<Poco::FormattingChannel>(Poco::makeAuto<Poco::PatternFormatter>("[DELAYED] %t"), m_store)),
      m_formatter(fv_transfers::createLogFormatter(m_delayedPrefix))
{
    // Poco::Logger::create throws if the name is already taken. Its level filters out anything
    // below information before it reaches the store.
    Poco::Logger& logger = Poco::Logger::create(kDelayedLoggerName, m_formatter, Poco::Message::PRIO_INFORMATION);
    m_stream = std::make_unique<fv_transfers::CLogStream>(logger);
}

InMemoryLogger::~InMemoryLogger()
{
    // The stream goes first, while the named logger it writes to still exists. destroy then frees
    // the name for the next instance.
    m_stream.reset();
    Poco::Logger::destroy(kDelayedLoggerName);
}

fv_transfers::CLogStream& InMemoryLogger::getStream()
{
    return *m_stream;
}

void InMemoryLogger::lock()
{
    m_mutex.lock();
}

void InMemoryLogger::unlock()
{
    m_mutex.unlock();
}

std::list<Poco::Message> InMemoryLogger::getMessages() const
{
    return m_store->getMessages();
}

std::size_t InMemoryLogger::getDroppedCount() const
{
    return m_store->getDroppedCount();
}

void replayDelayedMessages(const InMemoryLogger& delayed, ILogger* target)
{
    if (target == nullptr)
        return;
    // The delayed logger keeps nothing below information, so every kept message is replayed.
    for (const Poco::Message& message : delayed.getMessages())
        logLine(target, message.getPriority(), message.getText());
    const std::size_t dropped = delayed.getDroppedCount();
    if (dropped > 0)
        logLine(target, Poco::Message::PRIO_WARNING,
                "ferrovan::replayDelayedMessages: " + std::to_string(dropped) + " later delayed messages were dropped");
}

} // namespace ferrovan
