/*
 * Keeps the path, size and modification time an upload is planned for, along with the file's
 * watcher, as plain members; the only logic is in takeForPlan.
 */
#include "upload/UploadLocalFile.h"

#include "core/watch/FileWatcher.h"

#include <utility>

namespace fv_transfers {

CUploadLocalFile::CUploadLocalFile() = default;

CUploadLocalFile::~CUploadLocalFile() = default;

void CUploadLocalFile::take(std::wstring path, std::uint64_t size, std::int64_t modifiedSeconds)
{
    m_path = std::move(path);
    m_size = size;
    m_modified = modifiedSeconds;
}

bool CUploadLocalFile::takeForPlan(std::uint64_t size, std::int64_t modifiedSeconds)
{
    // A new file's row was written with this size and time a moment ago.
    const bool current = m_rowHoldsSizeAndTime && size == m_size && modifiedSeconds == m_modified;
    m_size = size;
    m_modified = modifiedSeconds;
    m_fromScratch = false;
    return current;
}

void CUploadLocalFile::keepWatcher(std::unique_ptr<CFileWatcher> watcher)
{
    m_watcher = std::move(watcher);
}

std::unique_ptr<CFileWatcher> CUploadLocalFile::takeWatcher()
{
    // Leaves no watcher behind, so watching() turns false.
    return std::move(m_watcher);
}

} // namespace fv_transfers
