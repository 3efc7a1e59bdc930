#include "download/FinalPathSet.h"

#include "download/DownloadFile.h"

#include <algorithm>

namespace fv_transfers {

namespace {

bool holdsPath(const std::shared_ptr<CDownloadFile>& file)
{
    return file && !file->isCancelled();
}

} // namespace

void CFinalPathSet::add(const std::string& finalPath, const std::shared_ptr<CDownloadFile>& file)
{
    m_paths.emplace(finalPath, file);
    if (m_paths.size() >= m_pruneAt)
        prune();
}

bool CFinalPathSet::taken(const std::string& finalPath, const CDownloadFile* except)
{
    const auto range = m_paths.equal_range(finalPath);
    for (auto it = range.first; it != range.second;) {
        const std::shared_ptr<CDownloadFile> file = it->second.lock();
        if (!holdsPath(file)) {
            it = m_paths.erase(it);
            continue;
        }
        if (file.get() != except)
            return true;
        ++it;
    }
    return false;
}

void CFinalPathSet::prune()
{
    for (auto it = m_paths.begin(); it != m_paths.end();)
        it = holdsPath(it->second.lock()) ? std::next(it) : m_paths.erase(it);
    m_pruneAt = std::max<std::size_t>(64, 2 * m_paths.size());
}

} // namespace fv_transfers
