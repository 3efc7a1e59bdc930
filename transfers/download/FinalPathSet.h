#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>

namespace fv_transfers {

class CDownloadFile;

// The final paths the files of one group hold, so that a file queued for a path another file
// already has is refused without a walk over the group. Paths compare byte for byte, as the
// file system names them. A path is free again once its file is cancelled (dequeued, its group
// cancelled, or dropped to be made anew) or gone. Not locked: the group's lock covers it.
class CFinalPathSet {
public:
    void add(const std::string& finalPath, const std::shared_ptr<CDownloadFile>& file);
    // Whether a file other than `except` (may be null) holds the path.
    bool taken(const std::string& finalPath, const CDownloadFile* except);

private:
    // Forgets the files that let go of their paths, once the set has doubled since the last
    // time: a group that never queues a path twice never looks at its old ones again.
    void prune();

    std::multimap<std::string, std::weak_ptr<CDownloadFile>> m_paths;
    std::size_t m_pruneAt = 64;
};

} // namespace fv_transfers
