/*
 * Checks handed-over paths and passes on the ones that survive. filterHandedOverPaths walks the
 * list once and keeps, in order, the paths namesAnExistingItem accepts until the cap is reached,
 * counting the rest as dropped. deliverHandedOverPaths then logs that count and either gives the
 * kept paths to an initialised target or stores them as pending.
 */
#include "shell/HandOverFiles.h"

#include "shell/HandOffTarget.h"
#include "shell/Logger.h"

#include <Poco/File.h>
#include <Poco/Path.h>

#include <exception>

namespace ferrovan {

namespace {

bool namesAnExistingItem(const std::string& path)
{
    Poco::Path parsed;
    // Only an absolute path in Unix syntax goes on to a stat; an empty, unparsable or relative one
    // counts as dropped at once.
    if (path.empty() || !parsed.tryParse(path, Poco::Path::PATH_UNIX) || !parsed.isAbsolute())
        return false;
    try {
        // Poco drops a trailing separator, which would let "file/" pass for the file.
        const Poco::File item(parsed);
        // A trailing separator makes the parsed path a directory, so it passes only if the item
        // really is one: "/tmp/a.txt/" fails when a.txt is a file.
        return item.exists() && (!parsed.isDirectory() || item.isDirectory());
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

HandedOverPaths filterHandedOverPaths(const std::list<std::string>& paths, const std::atomic<bool>* stop)
{
    HandedOverPaths result;
    for (const std::string& path : paths) {
        if (stop && *stop)
            break;
        // Once the cap is reached, each later path is counted without a stat: with 10005 valid
        // paths, 10000 are kept and dropped is 5.
        if (result.kept.size() < kMaxHandedOverPaths && namesAnExistingItem(path))
            result.kept.push_back(path);
        else
            ++result.dropped;
    }
    return result;
}

void deliverHandedOverPaths(IHandOffTarget& target, const HandedOverPaths& handed, std::size_t given, bool complete,
                            bool defer, ILogger* log)
{
    if (handed.dropped > 0)
        logLine(log, Poco::Message::PRIO_WARNING,
                "ferrovan::handOverFiles: " + std::to_string(handed.dropped) + " dropped of " + std::to_string(given) +
                    " handed-over paths (empty, relative, missing or past the cap)");
    if (handed.kept.empty())
        return;
    if (target.isAppInitialized()) {
        target.filesDropped(handed.kept, complete, defer);
        return;
    }
    target.storePendingFiles(handed.kept, complete, defer);
    // Kept, not lost: this follows the host's error line that the route must wait.
    logLine(log, Poco::Message::PRIO_INFORMATION,
            "ferrovan::handOverFiles: the page is not ready yet: " + std::to_string(handed.kept.size()) +
                " handed-over paths are kept until it is ready");
}

} // namespace ferrovan
