/*
 * Watches one file by subscribing to its parent folder through a CDirectoriesWatcher and passing
 * on, through changeEvent, the events that name that file or the whole folder. m_fileName,
 * m_folder and m_subscription are guarded by m_lock. startMonitoring claims the name first,
 * subscribes without the lock, then stores the subscription. The destructor moves the subscription
 * out before ending it, because ending it waits for a delivery whose onWatchEvent takes m_lock.
 */
#include "core/watch/FileWatcher.h"

#include "core/base/StringConversion.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/Path.h>

namespace fv_transfers {

CFileWatcher::CFileWatcher() : CFileWatcher(CDirectoriesWatcher::getInstance()) {}

CFileWatcher::CFileWatcher(CDirectoriesWatcher& directories) : m_directories(directories) {}

CFileWatcher::~CFileWatcher()
{
    // Ended outside the lock: it waits for a delivery under way, which takes the lock.
    CDirectoriesWatcher::Subscription subscription;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        subscription = std::move(m_subscription);
        m_fileName.clear();
    }
}

dt_error CFileWatcher::startMonitoring(const std::wstring& filePath)
{
    try {
        const std::string utf8 = wideToUtf8(filePath);
        Poco::Path path(utf8);
        // Only a relative path asks for the working folder, which may be gone meanwhile.
        if (path.isRelative())
            path.makeAbsolute();
        const std::string name = path.getFileName();
        // An empty input, or a path ending in a separator, has no file name to match against the
        // folder's events.
        if (utf8.empty() || name.empty()) {
            FV_LOG_ERROR("Exception when starting monitoring file for changes: not a file path: " << utf8);
            return dt_general_error;
        }
        // The parent of the absolute path: for "/data/in/a.txt", name is "a.txt" and folder names
        // /data/in.
        const std::string folder = Poco::Path(path).makeParent().toString();
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (!m_fileName.empty()) {
                if (m_fileName == name && m_folder == folder) {
                    FV_LOG_WARNING("String watching of the file that is already being monitored: " << name);
                    return dt_success;
                }
                FV_LOG_WARNING("CFileWatcher: trying to start monitoring file while file watcher is already "
                               "monitoring another one");
                return dt_busy;
            }
            // Claimed before subscribing, so a concurrent second call gets dt_busy, or dt_success
            // for the same file, instead of subscribing twice.
            m_fileName = name;
            m_folder = folder;
        }
        CDirectoriesWatcher::Subscription subscription;
        // Called without m_lock, which onWatchEvent takes on the watcher's thread once the
        // subscription is live.
        const dt_error result = m_directories.watchDirectory(folder, *this, subscription);
        std::lock_guard<std::mutex> lock(m_lock);
        if (result != dt_success) {
            m_fileName.clear();
            m_folder.clear();
            // Every failure of watchDirectory, a missing folder included, reaches the caller as
            // dt_general_error, and the claimed name is released.
            return dt_general_error;
        }
        m_subscription = std::move(subscription);
        return dt_success;
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Exception when starting monitoring file for changes: " << e.what());
        std::lock_guard<std::mutex> lock(m_lock);
        // The claim is dropped only when no subscription was stored; once one is, the watcher
        // stays monitoring.
        if (!m_subscription) {
            m_fileName.clear();
            m_folder.clear();
        }
        return dt_general_error;
    }
}

void CFileWatcher::onWatchEvent(const std::string& folder, const std::string& fileName,
                                files_watch::FileSystemEvent event)
{
    try {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            if (m_fileName.empty())
                return;
            // No name: the whole folder is concerned (moved away, or notifications were lost).
            if (!fileName.empty() && fileName != m_fileName)
                return;
            // `folder` is the text passed to watchDirectory, which was m_folder.
            if (folder != m_folder) {
                FV_LOG_ERROR("Unexpected directory received in watcher callback: " << folder);
                return;
            }
        }
        // Raised after m_lock is released, so a handler may call back into this watcher.
        changeEvent.notify(this, event);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("Exception caught in "
                     << "fv_transfers::CFileWatcher::onWatchEvent"
                     << ": " << e.what());
    }
}

} // namespace fv_transfers
