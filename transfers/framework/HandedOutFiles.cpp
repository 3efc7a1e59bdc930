/*
 * Maps each handed-out file's identity pointer to its uid, and remembers whether any file was ever
 * handed out.
 */
#include "framework/HandedOutFiles.h"

namespace fv_transfers {

bool CHandedOutFiles::add(const void* file, const std::string& fileUid)
{
    // A file already present keeps its first uid, and erase never clears the flag.
    m_files.emplace(file, fileUid);
    const bool first = !m_anyHandedOut;
    m_anyHandedOut = true;
    return first;
}

const std::string* CHandedOutFiles::uidOf(const void* file) const
{
    const auto handed = m_files.find(file);
    return handed == m_files.end() ? nullptr : &handed->second;
}

} // namespace fv_transfers
