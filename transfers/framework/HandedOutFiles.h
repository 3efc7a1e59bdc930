#pragma once

#include "framework/TransferFile.h"

#include <map>
#include <string>
#include <type_traits>

namespace fv_transfers {

// The files a group handed to the engine whose channels the engine holds until it gives them
// back, by the pointer the engine names a file by, with their uids; and whether the group ever
// handed one out. Not locked: the group lock guards it.
class CHandedOutFiles {
public:
    // What the engine names a file by: the file as an ITransferFile when it is one.
    template <typename File> static const void* identityOf(const File* file)
    {
        if constexpr (std::is_convertible_v<const File*, const ITransferFile*>)
            return static_cast<const ITransferFile*>(file);
        else
            return file;
    }

    // Whether it is the first file the group ever handed out.
    bool add(const void* file, const std::string& fileUid);
    bool contains(const void* file) const { return m_files.count(file) > 0; }
    // Whether the file was handed out.
    bool erase(const void* file) { return m_files.erase(file) > 0; }
    // The uid of a file handed out, or null.
    const std::string* uidOf(const void* file) const;

private:
    std::map<const void*, std::string> m_files;
    bool m_anyHandedOut = false;
};

} // namespace fv_transfers
