#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace fv_transfers {

class CFileWatcher;

// The file on disk as an upload knows it: its path, the size and time its plan is made for,
// whether the file's row holds them, whether it changed (and so is planned again from scratch),
// and the watcher that tells of a change. The upload file calls it under its lock only; the
// watcher is ended by whoever takes it, outside that lock, as its callback takes the lock.
class CUploadLocalFile {
public:
    CUploadLocalFile();
    ~CUploadLocalFile();

    // The file as it was found, or as its row was restored with.
    void take(std::wstring path, std::uint64_t size, std::int64_t modifiedSeconds);
    const std::wstring& path() const { return m_path; }
    std::uint64_t size() const { return m_size; }
    std::int64_t modified() const { return m_modified; }

    // Whether the file's row is known to hold the size and time: what is known to be stored
    // already is not written again.
    void rowHolds(bool holds) { m_rowHoldsSizeAndTime = holds; }
    // Takes the size and time a new plan is made for; whether the row holds them already.
    bool takeForPlan(std::uint64_t size, std::int64_t modifiedSeconds);

    // A changed file is planned again at its next preparation.
    void planFromScratch() { m_fromScratch = true; }
    bool fromScratch() const { return m_fromScratch; }
    // A preparation reading the file begins: a change from now on spoils what it reads.
    void beginRead() { m_changedWhileRead = false; }
    void changedWhileRead() { m_changedWhileRead = true; }
    bool changedSinceRead() const { return m_changedWhileRead; }

    bool watching() const { return m_watcher != nullptr; }
    void keepWatcher(std::unique_ptr<CFileWatcher> watcher);
    std::unique_ptr<CFileWatcher> takeWatcher();

private:
    std::wstring m_path;
    std::uint64_t m_size = 0;
    std::int64_t m_modified = 0; // seconds
    bool m_rowHoldsSizeAndTime = false;
    bool m_fromScratch = false;
    bool m_changedWhileRead = false;
    std::unique_ptr<CFileWatcher> m_watcher;
};

} // namespace fv_transfers
