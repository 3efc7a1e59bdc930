#pragma once

#include "core/base/FvTransfersException.h"

#include <string>

namespace fv_transfers {

// One process at a time over an application files folder: two would restore the same groups and
// write into the same temporary files. An exclusive flock on a file beside the database, held
// from the constructor to the destructor. The kernel drops it with the process however that
// ends, so a file left behind marks nothing, and it stays in place: removing it would let a
// newcomer lock a fresh file while an older process still holds the old one.
class CAppFolderLock {
public:
    // Another process holds the folder; what() names it.
    class CInUseException : public CFvTransfersException {
    public:
        explicit CInUseException(const std::string& folder);
    };

    static const char* const kFileName; // "fv_transfers.lock"

    // Locks kFileName in `folder` (the current folder when empty), creating it with mode 0600.
    // Throws CInUseException when another process holds it. When the file cannot be opened (a
    // read-only folder without it, a link in its place) or locked, the folder stays unlocked and
    // a log line says so: the library then runs without the guard.
    explicit CAppFolderLock(const std::string& folder);
    ~CAppFolderLock();
    CAppFolderLock(const CAppFolderLock&) = delete;
    CAppFolderLock& operator=(const CAppFolderLock&) = delete;

private:
    // -1 when the file cannot be opened (logged).
    static int openLockFile(const std::string& path);

    int m_fd = -1; // -1: not held
};

} // namespace fv_transfers
