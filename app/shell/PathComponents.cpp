/*
 * Text-only path helpers built on withoutTrailingSlash: each trims trailing slashes first, so
 * "/a/b/" and "/a/b" give the same component, parent and containment answers.
 */
#include "shell/PathComponents.h"

namespace ferrovan {

std::string withoutTrailingSlash(const std::string& path)
{
    const std::string::size_type last = path.find_last_not_of('/');
    if (last == std::string::npos)
        return path.empty() ? path : "/";
    return path.substr(0, last + 1);
}

std::string lastPathComponent(const std::string& path)
{
    const std::string trimmed = withoutTrailingSlash(path);
    if (trimmed == "/")
        return {};
    const std::string::size_type slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string parentPath(const std::string& path)
{
    const std::string trimmed = withoutTrailingSlash(path);
    if (trimmed == "/")
        return {};
    const std::string::size_type slash = trimmed.rfind('/');
    if (slash == std::string::npos)
        return {};
    // Trimmed again, so "/a/b" gives "/a", and "/a" gives "/" because its substr is "/".
    return withoutTrailingSlash(trimmed.substr(0, slash + 1));
}

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::size_t pathDepth(const std::string& path)
{
    std::size_t depth = 0;
    // A component starts at each non-slash byte that opens the text or follows a slash, so
    // "//a//b" counts 2.
    for (std::string::size_type at = 0; at < path.size(); ++at)
        if (path[at] != '/' && (at == 0 || path[at - 1] == '/'))
            ++depth;
    return depth;
}

bool isInsideFolder(const std::string& path, const std::string& folder)
{
    const std::string base = withoutTrailingSlash(folder);
    if (base.empty())
        return false;
    if (base == "/")
        return path.size() > 1 && path[0] == '/' && path.find_first_not_of('/') != std::string::npos;
    // The byte after base must be '/', which rejects "/a/bc"; the last test rejects a path that
    // only adds slashes, such as "/a/b//".
    return path.size() > base.size() + 1 && path.compare(0, base.size(), base) == 0 && path[base.size()] == '/' &&
           path.find_first_not_of('/', base.size()) != std::string::npos;
}

} // namespace ferrovan
