/*
 * Keeps a multimap from each final path to the files holding it. Each entry is either a weak link
 * to a file or a settled mark with no file. Entries whose file is gone or cancelled are erased
 * lazily: taken erases them for one path, and prune erases them for all paths once the size
 * reaches a threshold that moves with the set's size.
 */
#include "download/FinalPathSet.h"

#include "download/DownloadFile.h"

#include <algorithm>

namespace fv_transfers {

bool CFinalPathSet::holds(const Holder& holder)
{
    if (holder.settled)
        return true;
    const std::shared_ptr<CDownloadFile> file = holder.file.lock();
    return file && !file->isCancelled();
}

void CFinalPathSet::add(const std::string& finalPath, const std::shared_ptr<CDownloadFile>& file)
{
    m_paths.emplace(finalPath, Holder{file, false});
    if (m_paths.size() >= m_pruneAt)
        prune();
}

bool CFinalPathSet::taken(const std::string& finalPath, const CDownloadFile* except)
{
    const auto range = m_paths.equal_range(finalPath);
    for (auto it = range.first; it != range.second;) {
        if (!holds(it->second)) {
            it = m_paths.erase(it);
            continue;
        }
        // Settled is tested first because its reset link would lock to null and match a null
        // except.
        if (it->second.settled || it->second.file.lock().get() != except)
            return true;
        ++it;
    }
    return false;
}

void CFinalPathSet::settle(const std::string& finalPath, const CDownloadFile* file)
{
    const auto range = m_paths.equal_range(finalPath);
    for (auto it = range.first; it != range.second; ++it) {
        if (it->second.file.lock().get() == file) {
            it->second.settled = true;
            it->second.file.reset();
            return;
        }
    }
    // No live entry of that file was found, so a settled mark is added anyway and the path stays
    // taken.
    m_paths.emplace(finalPath, Holder{{}, true});
}

void CFinalPathSet::unsettle(const std::string& finalPath)
{
    const auto range = m_paths.equal_range(finalPath);
    for (auto it = range.first; it != range.second;)
        it = it->second.settled ? m_paths.erase(it) : std::next(it);
}

void CFinalPathSet::prune()
{
    for (auto it = m_paths.begin(); it != m_paths.end();)
        it = holds(it->second) ? std::next(it) : m_paths.erase(it);
    // For example, 40 entries left after pruning set the next prune at 80, while fewer than 32
    // keep it at 64.
    m_pruneAt = std::max<std::size_t>(64, 2 * m_paths.size());
}

} // namespace fv_transfers
