/*
 * Keeps one process-wide atomic sink pointer. setBrowserLogSink swaps it, and writeBrowserLog
 * hands each line to whichever sink is installed at that moment.
 */
#include "host/BrowserLogSink.h"

#include <atomic>

namespace fvcef {

namespace {

std::atomic<IBrowserLogSink*>& installedSink()
{
    static std::atomic<IBrowserLogSink*> sink{nullptr};
    return sink;
}

} // namespace

void setBrowserLogSink(IBrowserLogSink* sink)
{
    installedSink().store(sink);
}

void writeBrowserLog(Poco::Message::Priority priority, const std::string& text)
{
    if (IBrowserLogSink* sink = installedSink().load())
        sink->write(priority, text);
}

} // namespace fvcef
