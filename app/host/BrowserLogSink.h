#pragma once

#include <Poco/Message.h>

#include <string>

namespace fvcef {

// Where the browser layer writes what the browser itself reports: loads that failed,
// certificates refused, page processes that ended and, in test mode, the page's console. The
// host above installs it; while none is installed the lines are dropped.
class IBrowserLogSink {
public:
    virtual ~IBrowserLogSink() = default;
    // Any thread.
    virtual void write(Poco::Message::Priority priority, const std::string& text) = 0;
};

// `sink` (null: none) takes every line from now on; it must outlive any write that may still be
// running when it is replaced. Any thread.
void setBrowserLogSink(IBrowserLogSink* sink);
void writeBrowserLog(Poco::Message::Priority priority, const std::string& text);

} // namespace fvcef
