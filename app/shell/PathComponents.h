#pragma once

#include <cstddef>
#include <string>

namespace ferrovan {

// Local paths taken apart as text, "/" the only separator; nothing is looked up on disk.

// `path` without its trailing "/" ("/" itself stays).
std::string withoutTrailingSlash(const std::string& path);
// The last component ("b" of "/a/b" and of "/a/b/"); empty for "/".
std::string lastPathComponent(const std::string& path);
// The folder that holds `path` ("/a" of "/a/b", "/" of "/a"); empty for "/" and a bare name.
std::string parentPath(const std::string& path);
// `folder` + "/" + `name`, without doubling the separator.
std::string joinPath(const std::string& folder, const std::string& name);
// The number of components: 0 for "/", 2 for "/a/b" and "/a/b/".
std::size_t pathDepth(const std::string& path);
// True when `path` lies below `folder`, compared per component, byte for byte: "/a/b/c" is
// inside "/a/b", "/a/bc" and "/a/b" are not.
bool isInsideFolder(const std::string& path, const std::string& folder);

} // namespace ferrovan
