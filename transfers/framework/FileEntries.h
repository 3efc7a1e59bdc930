#pragma once

#include "framework/TransferManagerBase.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace fv_transfers {

// A group's file entries, in the group's order, with the running counts its decisions read and
// the indexes that find an entry by its uid, its file or its place among the pending ones.
// Entries are added and erased only through makeFileEntry and eraseFileEntry, and their counted
// figures change only through the setters, which keep the counts and indexes. Not locked: the
// owning group holds its lock around every call.
template <typename File, typename Details> class CFileEntries {
public:
    using FilePtr = std::shared_ptr<File>;

    // Added to the group, not yet handed to the engine; follows the file state codes.
    static constexpr std::int32_t kFileQueued = 4;
    static constexpr std::uint64_t kSizeUnknown = ~std::uint64_t(0);

    // A figure of an entry the counts follow: read like the value, changed only through the
    // setters below.
    template <typename T> class Counted {
    public:
        Counted(T value) : m_value(value) {}
        Counted(const Counted&) = default;
        Counted& operator=(const Counted&) = delete;
        operator T() const { return m_value; }

    private:
        friend class CFileEntries;
        T m_value;
    };

    struct FileEntry {
        std::string fileUid;
        FilePtr file; // may be empty
        Counted<std::uint64_t> transferredBytes = 0;
        Counted<std::uint64_t> totalBytes = 0; // kSizeUnknown: still to be determined
        Counted<std::int32_t> state = kFileQueued;
        Details details;
        Counted<bool> pending = true; // waits to be started
        Counted<bool> enabled = true; // false once removed or cancelled
        bool reinitPending = false;   // an errored file is being taken off the engine to be re-created
        bool restartPending = false;  // its channels are being taken off the engine before it runs again
        std::uint64_t order = 0;      // its place in the group: entries are only ever appended
        bool released = false;        // completed, its file let go of: the entry is all that is left
    };
    using FileList = std::list<FileEntry>;
    using iterator = typename FileList::iterator;
    using const_iterator = typename FileList::const_iterator;

    // What the group's decisions need of all its entries, kept as each entry changes.
    struct Counts {
        std::uint64_t transferredBytes = 0;
        std::uint64_t knownTotalBytes = 0; // of the entries whose size is known
        std::size_t completed = 0;
        std::size_t enabledNotDone = 0; // enabled, and not completed or still pending
        std::size_t queued = 0;         // pending in the queued state
        std::size_t unfinished = 0;     // neither completed nor errored
        std::size_t disabled = 0;
    };

    CFileEntries() = default;
    CFileEntries(const CFileEntries&) = delete;
    CFileEntries& operator=(const CFileEntries&) = delete;

    iterator begin() { return m_list.begin(); }
    iterator end() { return m_list.end(); }
    const_iterator begin() const { return m_list.begin(); }
    const_iterator end() const { return m_list.end(); }
    std::size_t size() const { return m_list.size(); }
    bool empty() const { return m_list.empty(); }
    const Counts& counts() const { return m_counts; }
    // Every enabled entry completed and no longer pending.
    bool allEnabledDone() const { return m_counts.enabledNotDone == 0; }
    // An entry pending in the queued state.
    bool hasQueuedEntry() const { return m_counts.queued > 0; }
    // Every entry completed or errored.
    bool allFinished() const { return m_counts.unfinished == 0; }

    FileEntry& makeFileEntry(const std::string& fileUid, const Details& details, std::uint64_t totalBytes);
    iterator eraseFileEntry(iterator entry);
    void setEntryState(FileEntry& entry, std::int32_t state);
    void setEntryState(FileEntry& entry, std::int32_t state, bool pending);
    void setEntryPending(FileEntry& entry, bool pending);
    void setEntryEnabled(FileEntry& entry, bool enabled);
    void setEntryTransferred(FileEntry& entry, std::uint64_t bytes);
    void setEntryTotal(FileEntry& entry, std::uint64_t bytes);

    iterator findFileEntry(const std::string& fileUid);
    // The enabled entry of the uid that has a file: the one its file's events are about.
    iterator findActiveFileEntry(const std::string& fileUid);
    // The first entry of the uid (in the group's order) that `accept` takes, or end.
    template <typename Accept> iterator findEntryOfUid(const std::string& fileUid, Accept accept);
    iterator findFileEntryByFile(const File* file);
    FilePtr getFileByUid(const std::string& fileUid);
    // The pending entries in the group's order, without a walk of the others: the next after
    // `entry` is found by its place, so the loop may change `entry` (not erase it) on the way.
    iterator firstPendingEntry();
    iterator nextPendingEntry(std::uint64_t order);
    // Files of entries that are not pending, are enabled and have a file.
    void collectActiveFiles(std::vector<FilePtr>& files) const;
    // The same, only those transferring.
    void collectTransferringFiles(std::vector<FilePtr>& files) const;
    void collectAllFiles(std::vector<FilePtr>& files) const;
    void collectFileDetailsByState(std::vector<Details>& details, std::int32_t state) const;

private:
    // Adds (`sign` 1) or takes away (-1) the entry's part of the counts and the pending index.
    void count(const FileEntry& entry, int sign);
    // `change` runs between taking the entry's part away and adding it again.
    template <typename Change> void changeEntry(FileEntry& entry, Change change);
    iterator iteratorOf(const FileEntry& entry);

    FileList m_list;
    Counts m_counts;
    std::uint64_t m_nextOrder = 0;
    // Every entry by its place, the pending ones by theirs, and every entry by its uid.
    std::map<std::uint64_t, iterator> m_byOrder;
    std::map<std::uint64_t, iterator> m_pending;
    std::unordered_multimap<std::string, iterator> m_byUid;
};

} // namespace fv_transfers

#include "framework/FileEntries.inl"
