#pragma once

#include "bridge/FileEntryJson.h"

#include <json/value.h>

#include <string>
#include <vector>

namespace ferrovan {

// What a listing hands the page: its reply, and the normalised paths of the files the reply
// offers, which the user's grant covers once the listing is back on the UI thread.
struct ListedItems {
    Json::Value reply;
    std::vector<std::string> files;
};

// The page's reply to a drop or a hand-over of `paths` ({"files", "directoryName", "summary"}),
// null when no path was given. A drop takes what a person can drop: regular files and folders,
// never an item of the kernel's file systems; what it leaves out is logged, with the count.
// Reads the disk, so it runs on a worker; it stops early, with what it has, once `control` says so.
ListedItems listDroppedItems(const std::vector<std::string>& paths, const ListingControl& control);

} // namespace ferrovan
