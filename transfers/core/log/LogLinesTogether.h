#pragma once

namespace fv_transfers {

// While one lives on a thread, the lines logged there are gathered and written together when
// the outermost ends, in order, at once when any of them is an error or a warning: one short
// computation that logs several lines (a progress snapshot's warnings) costs one write instead
// of one a line. An error or warning line is then in the file when the scope's owner returns
// rather than when the line's own call does; a kill in between may lose them. Defined with
// logWrite (FvTransfersLogger.cpp), whose lines it gathers.
class CLogLinesTogether {
public:
    CLogLinesTogether();
    ~CLogLinesTogether();
    CLogLinesTogether(const CLogLinesTogether&) = delete;
    CLogLinesTogether& operator=(const CLogLinesTogether&) = delete;
};

} // namespace fv_transfers
