#pragma once

#include <json/value.h>

#include <string>

namespace ferrovan {

// The page's description of one local file: {"fileURL", "name", "path", "size", "created",
// "modified"}. "path" is the folder part of the file's place below `root`, "/" between levels,
// null directly in the root and when `root` is empty. `fileUrl` empty: made from the path.
// False, with `entry` untouched, when the file cannot be examined or has no URL for the page.
bool makeFileJson(Json::Value& entry, const std::string& path, const std::string& fileUrl, const std::string& root);
// The same for a "file:" URL, with no root.
bool makeFileJsonFromUrl(Json::Value& entry, const std::string& fileUrl);

// Appends to `files` the entries of every file below `folder`, relative to `root`. Hidden items
// (a name starting with ".") are left out at every level, except that the root itself is
// expanded. Symbolic links to files are listed; a linked folder is not entered, since one that
// points back up would never end.
void expandFolder(Json::Value& files, const std::string& folder, const std::string& root);

// The name of the folder that holds `path`: "b" for "/a/b/c", "/" for "/c".
std::string containingFolderName(const std::string& path);

// A name starting with ".".
bool isHiddenPath(const std::string& path);

} // namespace ferrovan
