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
// cancelled, or dropped to be made anew) or gone, unless the path was settled: a completed file
// whose object the group let go of keeps its path until the group forgets the file (unsettle).
// Not locked: the group's lock covers it.
class CFinalPathSet {
public:
    void add(const std::string& finalPath, const std::shared_ptr<CDownloadFile>& file);
    // Whether a file other than `except` (may be null) holds the path.
    bool taken(const std::string& finalPath, const CDownloadFile* except);
    // The path `file` holds stays taken after the file is gone.
    void settle(const std::string& finalPath, const CDownloadFile* file);
    void unsettle(const std::string& finalPath);

private:
    struct Holder {
        std::weak_ptr<CDownloadFile> file;
        bool settled = false;
    };

    static bool holds(const Holder& holder);
    // Forgets the files that let go of their paths, once the set has doubled since the last
    // time: a group that never queues a path twice never looks at its old ones again.
    void prune();

    std::multimap<std::string, Holder> m_paths;
    std::size_t m_pruneAt = 64;
};

} // namespace fv_transfers
