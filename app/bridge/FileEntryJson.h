#pragma once

#include <json/value.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

namespace ferrovan {

// The page's description of one local file: {"fileURL", "name", "path", "size", "created",
// "modified"}. "path" is the folder part of the file's place below `root`, "/" between levels,
// null directly in the root and when `root` is empty. `fileUrl` empty: made from the path.
// False, with `entry` untouched, when the file cannot be examined or has no URL for the page.
bool makeFileJson(Json::Value& entry, const std::string& path, const std::string& fileUrl, const std::string& root);
// The same for a "file:" URL, with no root.
bool makeFileJsonFromUrl(Json::Value& entry, const std::string& fileUrl);

// What a listing, which may run on a worker, answers to: a stop that ends it early, and whoever
// watches it enter each folder (on the listing's thread, with the stop; empty: nobody).
struct ListingControl {
    const std::atomic<bool>* stop = nullptr;
    std::function<void(const std::string& folder, const std::atomic<bool>& stop)> entering;

    bool stopped() const { return stop != nullptr && stop->load(); }
};

// Appends to `files` the entries of every file below `folder`, relative to `root`, and their
// normalised paths to `listed`. Only regular files are listed (a link to one counts when it stays
// inside), hidden items (a name starting with ".") are left out at every level, except that the
// root itself is expanded, and folders of the kernel's file systems are not entered. A linked
// folder is not entered either, since one that points back up would never end.
void expandFolder(Json::Value& files, std::vector<std::string>& listed, const std::string& folder,
                  const std::string& root, const ListingControl& control);

// The name of the folder that holds `path`: "b" for "/a/b/c", "/" for "/c".
std::string containingFolderName(const std::string& path);

// A name starting with ".".
bool isHiddenPath(const std::string& path);

} // namespace ferrovan
