#pragma once

#include "core/base/FvTransfersException.h"

#include <string>

namespace fv_transfers {

// One process at a time over an application files folder: two would restore the same groups and
// write into the same temporary files. An exclusive flock on the folder itself, through a
// descriptor of its own: whatever stands in the folder cannot displace it, and it needs no right
// to write. Older versions lock the file kFileName beside the database instead, so that file is
// locked too where it can be: a newer and an older process then keep each other out. Both are
// held from the constructor to the destructor; the kernel drops them with the process however
// that ends, so the file left behind marks nothing, and it stays in place: removing it would let
// an older newcomer lock a fresh file while another process still holds the old one.
class CAppFolderLock {
public:
    // Another process holds the folder, or no lock at all can be had; what() says which. Either
    // way the folder must not be run: nothing would keep a second process out.
    class CInUseException : public CFvTransfersException {
    public:
        explicit CInUseException(const std::string& folder);
        CInUseException(const std::string& folder, const std::string& reason);
    };

    static const char* const kFileName; // "fv_transfers.lock"

    // Locks `folder` (the current folder when empty) and kFileName in it, creating that file with
    // mode 0600 when the folder may be written. Throws CInUseException when another process holds
    // either, or when neither can be locked. A lock file that cannot be used (a link, a folder, a
    // FIFO or another user's file in its place, a read-only folder without it) only costs the
    // guard against an older version, and a log line says so.
    explicit CAppFolderLock(const std::string& folder);
    ~CAppFolderLock() = default;
    CAppFolderLock(const CAppFolderLock&) = delete;
    CAppFolderLock& operator=(const CAppFolderLock&) = delete;

private:
    // A descriptor holding an exclusive flock, let go and closed with it.
    class CHeld {
    public:
        CHeld() = default;
        explicit CHeld(int fd) : m_fd(fd) {}
        ~CHeld();
        CHeld(CHeld&& other) noexcept;
        CHeld& operator=(CHeld&& other) noexcept;
        CHeld(const CHeld&) = delete;
        CHeld& operator=(const CHeld&) = delete;

        bool held() const { return m_fd >= 0; }

    private:
        int m_fd = -1;
    };

    // The lock on the open descriptor `fd`, which it closes unless it is held; throws
    // CInUseException when another process holds it, else leaves why it failed in `problem`.
    static CHeld lock(int fd, const std::string& folder, std::string& problem);
    // -1, with `problem` saying why, when the file cannot be opened or is no regular file.
    static int openLockFile(const std::string& path, std::string& problem);

    CHeld m_folder;
    CHeld m_file;
};

} // namespace fv_transfers
