#pragma once

#include <json/value.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fv_test {

// File entries as "path|name" each ("-" for a null path), sorted: a folder lists its files in
// the file system's order.
inline std::vector<std::string> fileListing(const Json::Value& files)
{
    std::vector<std::string> result;
    for (const Json::Value& file : files)
        result.push_back((file["path"].isNull() ? std::string("-") : file["path"].asString()) + "|" +
                         file["name"].asString());
    std::sort(result.begin(), result.end());
    return result;
}

} // namespace fv_test
