/*
 * Turns dropped paths into the page's reply and into the list of files the user's grant covers.
 * The paths are sorted by depth so that a folder comes before anything inside it. They are then
 * filtered to existing regular files and folders that are not on the kernel's file systems. Each
 * kept item is listed: a file directly, a folder through expandFolder, and any item inside a
 * folder already expanded is skipped. The first kept item and the folder count decide the
 * suggested directoryName and summary; the summary is dropped as soon as an item sits in another
 * folder.
 */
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

// status follows links, so a link takes its target's kind and a broken link reads as Missing.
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

// Items come sorted by depth, so "first" is a shallowest one. One file "/a/b/p.jpg" gives the
// summary "p.jpg". One folder "/a/pics" gives "pics" for both names. "/a/b/x" with "/a/b/y" gives
// the summary "b", kept under test. Several items led by a folder that is the only folder give no
// names.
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

// The dropped items a drop takes: parents before anything inside them, otherwise in the order
// dropped.
struct TakenItems {
    std::vector<std::string> paths;
    std::vector<bool> isFolder;
    int folders = 0;
};

std::vector<std::string> sortedByDepth(const std::vector<std::string>& paths)
{
    std::vector<std::string> sorted = paths;
    // The sort is stable, so items of equal depth keep their dropped order.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return pathDepth(a) < pathDepth(b); });
    return sorted;
}

TakenItems takenItems(const std::vector<std::string>& sorted)
{
    TakenItems taken;
    for (const std::string& path : sorted) {
        const ItemKind kind = takenKind(path);
        if (kind != ItemKind::Folder && kind != ItemKind::File)
            continue;
        taken.paths.push_back(path);
        taken.isFolder.push_back(kind == ItemKind::Folder);
        if (kind == ItemKind::Folder)
            ++taken.folders;
    }
    // Example: with 5 dropped and 3 kept, this logs "2 of 5 dropped items left out".
    if (taken.paths.size() < sorted.size())
        logBridgeWarning("handleDrop: " + std::to_string(sorted.size() - taken.paths.size()) + " of " +
                         std::to_string(sorted.size()) + " dropped items left out");
    return taken;
}

// True, logged, for an item inside a folder already listed. A hidden item is never part of a
// folder's files, so it is kept even inside one.
bool coveredByExpanded(const std::string& path, const std::vector<std::string>& expanded)
{
    const bool nested = std::any_of(expanded.begin(), expanded.end(),
                                    [&](const std::string& folder) { return isInsideFolder(path, folder); });
    if (!nested || isHiddenPath(path))
        return false;
    logBridgeWarning("Handling files drop: Item " + printableForLog(path) + " is a child of another item.");
    return true;
}

void listFile(Json::Value& files, ListedItems& listed, const std::string& path)
{
    Json::Value entry;
    if (makeFileJson(entry, path, "", "")) {
        files.append(entry);
        // The grant list gets the path only when an entry was made, so it matches the reply.
        listed.files.push_back(normalisedAbsolutePath(path));
    }
}

Json::Value replyOf(Json::Value files, const DropNames& names)
{
    Json::Value reply(Json::objectValue);
    reply["files"] = std::move(files);
    if (!names.directoryName.empty())
        reply["directoryName"] = names.directoryName;
    if (!names.summary.empty())
        reply["summary"] = names.summary;
    return reply;
}

} // namespace

ListedItems listDroppedItems(const std::vector<std::string>& paths, const ListingControl& control)
{
    ListedItems listed;
    if (paths.empty())
        return listed;
    const std::vector<std::string> sorted = sortedByDepth(paths);
    const TakenItems taken = takenItems(sorted);
    const bool severalFolders = taken.folders > 1;
    DropNames names = dropNames(taken.paths, !taken.isFolder.empty() && taken.isFolder.front(), severalFolders);

    Json::Value files(Json::arrayValue);
    std::vector<std::string> expanded;
    // A stop is checked before each item, and what was listed so far still becomes the reply.
    for (std::size_t i = 0; i < taken.paths.size() && !control.stopped(); ++i) {
        const std::string& path = taken.paths[i];
        if (coveredByExpanded(path, expanded))
            continue;
        if (taken.isFolder[i]) {
            expanded.push_back(path);
            // With several folders, each is listed relative to its parent, so its entries carry
            // its name: dropping "/x/A" and "/x/B" gives "A/s" for "/x/A/s/f". A single folder is
            // its own root: "/x/A/f" has a null path and "/x/A/s/f" has "s".
            expandFolder(files, listed.files, path, severalFolders ? parentPath(path) : path, control);
        } else {
            listFile(files, listed, path);
        }
        // Example: for "/a/b/x" then "/a/c/y", the summary starts as "b"; "c" differs, so it is
        // cleared. Items skipped as covered are not compared.
        if (names.testSummary && !names.summary.empty() && containingFolderName(path) != names.summary)
            names.summary.clear();
    }
    listed.reply = replyOf(std::move(files), names);
    return listed;
}

} // namespace ferrovan
