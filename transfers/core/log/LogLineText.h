#pragma once

#include <memory>
#include <ostream>
#include <string>

namespace fv_transfers {

// The text of one log line as the FV_LOG_ macros put it together. The calling thread's stream and
// text are kept for its next line, so a line makes no stream of its own and copies its text
// nowhere; a line put together while another one is (an output operator that logs) gets a stream
// of its own. One thread, for one line.
class CLogLineText {
public:
    CLogLineText();
    ~CLogLineText();
    CLogLineText(const CLogLineText&) = delete;
    CLogLineText& operator=(const CLogLineText&) = delete;

    // Starts with the formatting of a new std::ostringstream.
    std::ostream& stream();
    const std::string& text() const;

    class Builder;

private:
    Builder* m_builder;
    std::unique_ptr<Builder> m_own;
};

} // namespace fv_transfers
