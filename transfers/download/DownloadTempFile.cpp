/*
 * Holds the temporary file's name and its open handle. The take methods hand each one over by
 * swapping it with an empty value, which leaves the member empty or null afterwards.
 */
#include "download/DownloadTempFile.h"

#include "core/files/LocalFile.h"

#include <utility>

namespace fv_transfers {

CDownloadTempFile::CDownloadTempFile() = default;

CDownloadTempFile::~CDownloadTempFile() = default;

void CDownloadTempFile::made(const std::string& path, const std::shared_ptr<ILocalFile>& file)
{
    m_path = path;
    m_file = file;
}

std::string CDownloadTempFile::takePath()
{
    std::string path;
    path.swap(m_path);
    return path;
}

std::shared_ptr<ILocalFile> CDownloadTempFile::takeFile()
{
    std::shared_ptr<ILocalFile> file;
    file.swap(m_file);
    return file;
}

} // namespace fv_transfers
