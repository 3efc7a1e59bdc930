/*
 * Gathers, for each folder that holds a stored file's final path, the final names placed there and
 * every temporary name a stored row records. It then removes each regular file in those folders
 * whose name matches a temporary name of one of that folder's final names but is not recorded.
 * Group folders come from resolving each group's bookmark. A file whose group does not resolve, or
 * whose final path cannot be built, adds no folder.
 */
#include "download/StrayTempFiles.h"

#include "core/base/StringConversion.h"
#include "core/log/FvTransfersLogger.h"
#include "download/BookmarkTargets.h"
#include "download/DownloadFile.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>

namespace fv_transfers {

namespace {

// A name cut to fit within 255 bytes with its tag: only those need the names compared one by one.
constexpr std::size_t kCutNameBytes = 255 - 3;
// ".<8-character tag>.dl"
constexpr std::size_t kTempTailBytes = 12;

using FolderAndName = std::pair<std::string, std::string>;

FolderAndName split(const std::string& path)
{
    const std::string folder = parentFolderOf(path);
    const std::size_t slash = path.rfind('/');
    // A path without a slash is all name.
    return {folder, slash == std::string::npos ? path : path.substr(slash + 1)};
}

std::string joined(const std::string& folder, const std::string& name)
{
    // The root folder already ends in a slash, so none is added: "/" and "a" give "/a".
    return folder == "/" ? folder + name : folder + "/" + name;
}

bool isTempOfAny(const std::string& entry, const std::set<std::string>& finalNames)
{
    // Fast case: an entry exactly 12 bytes longer than a final name in its folder, with that name
    // as its prefix, is checked against that name alone.
    if (entry.size() > kTempTailBytes) {
        const std::string prefix = entry.substr(0, entry.size() - kTempTailBytes);
        if (finalNames.count(prefix) > 0 && isTempFileNameOf(entry, prefix))
            return true;
    }
    // Entries this long may come from a final name that was cut to fit, so the prefix test can
    // miss them and every final name in the folder is tried instead.
    return entry.size() >= kCutNameBytes &&
           std::any_of(finalNames.begin(), finalNames.end(),
                       [&](const std::string& finalName) { return isTempFileNameOf(entry, finalName); });
}

} // namespace

void removeStrayTempFiles(const std::vector<CDbDownloadGroupInfoAggregator::GroupInfo>& groups,
                          const std::vector<CDownloadFilesDbInfo::FileInfo>& files, ITargetFileSystem& fs)
{
    std::map<std::int32_t, std::wstring> groupFolders;
    for (const auto& group : groups) {
        std::wstring folder;
        if (resolveBookmarkUri(group.DownloadPath, folder))
            groupFolders[group.GroupId] = folder;
    }
    std::set<FolderAndName> named;
    std::map<std::string, std::set<std::string>> finalNames; // by folder
    for (const auto& file : files) {
        // Every recorded temporary name counts as named, even when its group has no resolved
        // folder, so it is kept.
        const std::string temp = wideToUtf8(file.TmpFileName);
        if (!temp.empty())
            named.insert(split(temp));
        const auto group = groupFolders.find(file.ParentGroupId);
        std::string finalPath;
        if (group != groupFolders.end() && CDownloadFile::finalPathFor(group->second, file.details.path, finalPath)) {
            const FolderAndName place = split(finalPath);
            finalNames[place.first].insert(place.second);
        }
    }
    for (const auto& [folder, names] : finalNames) {
        for (const std::string& entry : fs.regularFilesIn(folder)) {
            // Only folders that hold a final name are listed. Named pairs compare against the same
            // folder strings that split produced.
            if (named.count({folder, entry}) > 0 || !isTempOfAny(entry, names))
                continue;
            const std::string path = joined(folder, entry);
            FV_LOG_WARNING("Removing a temporary file that no stored file names: " << path);
            fs.removeFile(path);
        }
    }
}

} // namespace fv_transfers
