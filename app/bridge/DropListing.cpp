#include "bridge/DropListing.h"

#include "bridge/BridgeLog.h"
#include "bridge/LocalFileInfo.h"
#include "bridge/LocalPath.h"
#include "shell/LogText.h"
#include "shell/PathComponents.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ferrovan {

namespace {

enum class ItemKind { Missing, Folder, File, Other };

ItemKind kindOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return ItemKind::Missing;
    if (std::filesystem::is_directory(status))
        return ItemKind::Folder;
    return std::filesystem::is_regular_file(status) ? ItemKind::File : ItemKind::Other;
}

// A dropped item a drop takes, with its kind; Missing or Other when it is left out, logged.
ItemKind takenKind(const std::string& path)
{
    const ItemKind kind = kindOf(path);
    if (kind == ItemKind::Missing) {
        logBridgeError("FileHandleChooser: handleDrop is not able to locate file " + printableForLog(path));
    } else if (kind == ItemKind::Other) {
        logBridgeError("handleDrop: file " + printableForLog(path) + " is nor a regular file or a directory");
    } else if (isKernelFileSystemItem(path)) {
        logBridgeError("handleDrop: " + printableForLog(path) + " is an item of the system, not a user's file");
        return ItemKind::Other;
    }
    return kind;
}

// The names a drop suggests for its transfer.
struct DropNames {
    std::string directoryName;
    std::string summary;
    // A summary made of the first item's folder holds only while every item shares that folder.
    bool testSummary = false;
};

DropNames dropNames(const std::vector<std::string>& items, bool firstIsFolder, bool severalFolders)
{
    DropNames names;
    if (items.empty())
        return names;
    const std::string& first = items.front();
    if (items.size() == 1) {
        names.summary = lastPathComponent(first);
        if (firstIsFolder)
            names.directoryName = names.summary;
    } else if (!firstIsFolder || severalFolders) {
        names.summary = containingFolderName(first);
        names.testSummary = true;
    }
    return names;
}

} // namespace

ListedItems listDroppedItems(const std::vector<std::string>& paths, const ListingControl& control)
{
    ListedItems listed;
    if (paths.empty())
        return listed;
    std::vector<std::string> sorted = paths;
    // Parents before anything inside them; otherwise in the order dropped.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return pathDepth(a) < pathDepth(b); });

    std::vector<std::string> items;
    std::vector<bool> isFolder;
    int folders = 0;
    for (const std::string& path : sorted) {
        const ItemKind kind = takenKind(path);
        if (kind != ItemKind::Folder && kind != ItemKind::File)
            continue;
        items.push_back(path);
        isFolder.push_back(kind == ItemKind::Folder);
        if (kind == ItemKind::Folder)
            ++folders;
    }
    if (items.size() < sorted.size())
        logBridgeWarning("handleDrop: " + std::to_string(sorted.size() - items.size()) + " of " +
                         std::to_string(sorted.size()) + " dropped items left out");
    const bool severalFolders = folders > 1;
    DropNames names = dropNames(items, !isFolder.empty() && isFolder.front(), severalFolders);

    Json::Value files(Json::arrayValue);
    std::vector<std::string> expanded;
    for (std::size_t i = 0; i < items.size() && !control.stopped(); ++i) {
        const std::string& path = items[i];
        const bool nested = std::any_of(expanded.begin(), expanded.end(),
                                        [&](const std::string& folder) { return isInsideFolder(path, folder); });
        // A hidden item is never part of a folder's files, so it is kept even inside one.
        if (nested && !isHiddenPath(path)) {
            logBridgeWarning("Handling files drop: Item " + printableForLog(path) + " is a child of another item.");
            continue;
        }
        if (isFolder[i]) {
            expanded.push_back(path);
            expandFolder(files, listed.files, path, severalFolders ? parentPath(path) : path, control);
        } else {
            Json::Value entry;
            if (makeFileJson(entry, path, "", "")) {
                files.append(entry);
                listed.files.push_back(normalisedAbsolutePath(path));
            }
        }
        if (names.testSummary && !names.summary.empty() && containingFolderName(path) != names.summary)
            names.summary.clear();
    }

    listed.reply = Json::Value(Json::objectValue);
    listed.reply["files"] = std::move(files);
    if (!names.directoryName.empty())
        listed.reply["directoryName"] = names.directoryName;
    if (!names.summary.empty())
        listed.reply["summary"] = names.summary;
    return listed;
}

} // namespace ferrovan
