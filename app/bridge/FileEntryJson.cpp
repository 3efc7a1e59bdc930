/*
 * Builds the page's JSON entry for a local file and lists folders recursively into such entries.
 * makeFileJson is the one maker of entries. expandFolder checks its folder first, then listFolder
 * walks it depth-first with a shared Listing. The Listing collects the entries and their
 * normalised paths together and consults the control's stop and its entering callback.
 */
#include "bridge/FileEntryJson.h"

#include "bridge/BridgeLog.h"
#include "bridge/LocalFileInfo.h"
#include "bridge/LocalPath.h"
#include "shell/FileUrl.h"
#include "shell/LogText.h"
#include "shell/PathComponents.h"

#include <filesystem>
#include <system_error>
#include <utility>

namespace ferrovan {

namespace {

// The folder part of `path` below `root`; empty directly in it or outside it.
std::string relativeFolder(const std::string& path, const std::string& root)
{
    // Example: "/r/s/t/f" with root "/r/" gives "s/t". With root "/", "/a/f" gives "a", since the
    // root's slash is the only one to skip.
    const std::string folder = parentPath(path);
    if (root.empty() || !isInsideFolder(folder, root))
        return {};
    const std::string base = withoutTrailingSlash(root);
    return folder.substr(base == "/" ? 1 : base.size() + 1);
}

bool isRegularFile(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

} // namespace

bool isHiddenPath(const std::string& path)
{
    const std::string name = lastPathComponent(path);
    return !name.empty() && name[0] == '.';
}

bool makeFileJson(Json::Value& entry, const std::string& path, const std::string& fileUrl, const std::string& root)
{
    LocalFileInfo info;
    // The file is examined first and the entry is written only at the end, so any failure leaves
    // it untouched.
    if (!readLocalFileInfo(path, info))
        return false;
    std::string url = fileUrl;
    // A name that is not UTF-8 has no URL the page could hand back.
    if (url.empty() && !pathToFileUrl(path, url))
        return false;
    Json::Value result(Json::objectValue);
    result["fileURL"] = url;
    result["name"] = lastPathComponent(path);
    const std::string folder = relativeFolder(path, root);
    result["path"] = folder.empty() ? Json::Value() : Json::Value(folder);
    result["size"] = static_cast<Json::UInt64>(info.size);
    result["created"] = static_cast<Json::Int64>(info.createdMs);
    result["modified"] = static_cast<Json::Int64>(info.modifiedMs);
    entry = result;
    return true;
}

bool makeFileJsonFromUrl(Json::Value& entry, const std::string& fileUrl)
{
    std::string path;
    // A given URL is kept as "fileURL" rather than rebuilt from the path.
    return fileUrlToPath(fileUrl, path) && makeFileJson(entry, path, fileUrl, "");
}

namespace {

// What a listing gathers, and how it is led.
struct Listing {
    Json::Value& files;
    std::vector<std::string>& listed;
    const std::string top;
    const std::string root;
    const ListingControl& control;
};

void listFolder(Listing& listing, const std::string& folder)
{
    // Lets the callback always receive a stop flag, even when the control has none.
    static const std::atomic<bool> never{false};
    if (listing.control.entering)
        listing.control.entering(folder, listing.control.stop ? *listing.control.stop : never);
    if (isKernelFileSystemItem(folder)) {
        logBridgeError("FileHandleChooser: not listing the system folder " + printableForLog(folder));
        return;
    }
    std::error_code error;
    std::filesystem::directory_iterator entry(folder, error);
    const std::filesystem::directory_iterator end;
    // increment with an error_code ends the loop on a read error, which is then logged; the stop
    // is checked before each entry.
    for (; !error && entry != end && !listing.control.stopped(); entry.increment(error)) {
        const std::string path = joinPath(folder, entry->path().filename().string());
        std::error_code kindError;
        // is_symlink does not follow the link, so a linked folder fails the directory test and
        // goes on to the file checks; there isRegularFile follows the link and rejects it.
        const bool link = entry->is_symlink(kindError);
        // Hidden entries are skipped before any recursion, so a hidden folder is never entered.
        if (isHiddenPath(path))
            continue;
        if (!link && entry->is_directory(kindError)) {
            listFolder(listing, path);
            continue;
        }
        // Devices and pipes are no files to send; a link to a folder is not entered, and a link
        // to a file counts only when it stays inside: the grant of the folder reaches no further.
        const std::string normalised = normalisedAbsolutePath(path);
        if (!isRegularFile(path) || (link && !isOfferedBelow(listing.top, normalised)))
            continue;
        Json::Value file;
        // A file that makeFileJson refuses is left out without a log.
        if (makeFileJson(file, path, "", listing.root)) {
            listing.files.append(std::move(file));
            listing.listed.push_back(normalised);
        }
    }
    if (error)
        logBridgeError("FileHandleChooser: could not list folder " + printableForLog(folder) + ": " + error.message());
}

} // namespace

void expandFolder(Json::Value& files, std::vector<std::string>& listed, const std::string& folder,
                  const std::string& root, const ListingControl& control)
{
    std::error_code error;
    if (!std::filesystem::is_directory(folder, error))
        return;
    // Example: dropping "/h/.config" as its own root still expands it. It is refused only when it
    // is a folder under another root.
    if (withoutTrailingSlash(folder) != withoutTrailingSlash(root) && isHiddenPath(folder))
        return;
    Listing listing{files, listed, normalisedAbsolutePath(folder), root, control};
    listFolder(listing, folder);
}

std::string containingFolderName(const std::string& path)
{
    const std::string parent = parentPath(path);
    const std::string name = lastPathComponent(parent);
    return name.empty() ? parent : name;
}

} // namespace ferrovan
