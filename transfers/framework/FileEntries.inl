#pragma once

#include <algorithm>
#include <utility>

namespace fv_transfers {

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileEntry&
CFileEntries<File, Details>::makeFileEntry(const std::string& fileUid, const Details& details, std::uint64_t totalBytes)
{
    FileEntry entry;
    entry.fileUid = fileUid;
    entry.details = details;
    entry.totalBytes.m_value = totalBytes;
    entry.order = m_nextOrder++;
    m_list.push_back(std::move(entry));
    const auto added = std::prev(m_list.end());
    m_byOrder.emplace(added->order, added);
    m_byUid.emplace(fileUid, added);
    count(*added, 1);
    return *added;
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileList::iterator
CFileEntries<File, Details>::eraseFileEntry(typename FileList::iterator entry)
{
    count(*entry, -1);
    const auto sameUid = m_byUid.equal_range(entry->fileUid);
    for (auto it = sameUid.first; it != sameUid.second; ++it) {
        if (it->second == entry) {
            m_byUid.erase(it);
            break;
        }
    }
    m_byOrder.erase(entry->order);
    return m_list.erase(entry);
}

template <typename File, typename Details> void CFileEntries<File, Details>::count(const FileEntry& entry, int sign)
{
    const auto add = [sign](auto& total, auto value) {
        using Total = std::remove_reference_t<decltype(total)>;
        total = sign > 0 ? total + static_cast<Total>(value) : total - static_cast<Total>(value);
    };
    const std::int32_t state = entry.state;
    const bool completed = state == CTransferManagerBase::FILE_COMPLETED;
    add(m_counts.transferredBytes, entry.transferredBytes.m_value);
    if (entry.totalBytes != kSizeUnknown)
        add(m_counts.knownTotalBytes, entry.totalBytes.m_value);
    add(m_counts.completed, completed ? 1 : 0);
    add(m_counts.enabledNotDone, entry.enabled && !(completed && !entry.pending) ? 1 : 0);
    add(m_counts.queued, entry.pending && state == kFileQueued ? 1 : 0);
    add(m_counts.unfinished, !completed && state != CTransferManagerBase::FILE_ERRORED ? 1 : 0);
    add(m_counts.disabled, entry.enabled ? 0 : 1);
    if (!entry.pending)
        return;
    if (sign > 0)
        m_pending.emplace(entry.order, iteratorOf(entry));
    else
        m_pending.erase(entry.order);
}

template <typename File, typename Details>
template <typename Change>
void CFileEntries<File, Details>::changeEntry(FileEntry& entry, Change change)
{
    count(entry, -1);
    change();
    count(entry, 1);
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileList::iterator CFileEntries<File, Details>::iteratorOf(const FileEntry& entry)
{
    return m_byOrder.at(entry.order);
}

template <typename File, typename Details>
void CFileEntries<File, Details>::setEntryState(FileEntry& entry, std::int32_t state)
{
    changeEntry(entry, [&] { entry.state.m_value = state; });
}

template <typename File, typename Details>
void CFileEntries<File, Details>::setEntryState(FileEntry& entry, std::int32_t state, bool pending)
{
    changeEntry(entry, [&] {
        entry.state.m_value = state;
        entry.pending.m_value = pending;
    });
}

template <typename File, typename Details>
void CFileEntries<File, Details>::setEntryPending(FileEntry& entry, bool pending)
{
    changeEntry(entry, [&] { entry.pending.m_value = pending; });
}

template <typename File, typename Details>
void CFileEntries<File, Details>::setEntryEnabled(FileEntry& entry, bool enabled)
{
    changeEntry(entry, [&] { entry.enabled.m_value = enabled; });
}

template <typename File, typename Details>
void CFileEntries<File, Details>::setEntryTransferred(FileEntry& entry, std::uint64_t bytes)
{
    changeEntry(entry, [&] { entry.transferredBytes.m_value = bytes; });
}

template <typename File, typename Details>
void CFileEntries<File, Details>::setEntryTotal(FileEntry& entry, std::uint64_t bytes)
{
    changeEntry(entry, [&] { entry.totalBytes.m_value = bytes; });
}

template <typename File, typename Details>
template <typename Accept>
typename CFileEntries<File, Details>::FileList::iterator
CFileEntries<File, Details>::findEntryOfUid(const std::string& fileUid, Accept accept)
{
    auto found = m_list.end();
    const auto sameUid = m_byUid.equal_range(fileUid);
    for (auto it = sameUid.first; it != sameUid.second; ++it) {
        const auto entry = it->second;
        if (accept(*entry) && (found == m_list.end() || entry->order < found->order))
            found = entry;
    }
    return found;
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileList::iterator
CFileEntries<File, Details>::findFileEntry(const std::string& fileUid)
{
    return findEntryOfUid(fileUid, [](const FileEntry&) { return true; });
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileList::iterator
CFileEntries<File, Details>::findActiveFileEntry(const std::string& fileUid)
{
    return findEntryOfUid(fileUid, [](const FileEntry& e) { return e.enabled && e.file; });
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileList::iterator
CFileEntries<File, Details>::findFileEntryByFile(const File* file)
{
    return std::find_if(m_list.begin(), m_list.end(),
                        [&](const FileEntry& e) { return e.file && e.file.get() == file; });
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FilePtr CFileEntries<File, Details>::getFileByUid(const std::string& fileUid)
{
    const auto entry = findFileEntry(fileUid);
    return entry == m_list.end() ? FilePtr() : entry->file;
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileList::iterator CFileEntries<File, Details>::firstPendingEntry()
{
    return m_pending.empty() ? m_list.end() : m_pending.begin()->second;
}

template <typename File, typename Details>
typename CFileEntries<File, Details>::FileList::iterator
CFileEntries<File, Details>::nextPendingEntry(std::uint64_t order)
{
    const auto next = m_pending.upper_bound(order);
    return next == m_pending.end() ? m_list.end() : next->second;
}

template <typename File, typename Details>
void CFileEntries<File, Details>::collectActiveFiles(std::vector<FilePtr>& files) const
{
    for (const FileEntry& entry : m_list) {
        if (!entry.pending && entry.enabled && entry.file)
            files.push_back(entry.file);
    }
}

template <typename File, typename Details>
void CFileEntries<File, Details>::collectTransferringFiles(std::vector<FilePtr>& files) const
{
    for (const FileEntry& entry : m_list) {
        if (!entry.pending && entry.enabled && entry.file && entry.state == CTransferManagerBase::FILE_TRANSFERRING)
            files.push_back(entry.file);
    }
}

template <typename File, typename Details>
void CFileEntries<File, Details>::collectAllFiles(std::vector<FilePtr>& files) const
{
    for (const FileEntry& entry : m_list) {
        if (entry.file)
            files.push_back(entry.file);
    }
}

template <typename File, typename Details>
void CFileEntries<File, Details>::collectFileDetailsByState(std::vector<Details>& details, std::int32_t state) const
{
    for (const FileEntry& entry : m_list) {
        if (entry.state == state)
            details.push_back(entry.details);
    }
}

} // namespace fv_transfers
