/*
 * Path checks behind the user's file grants. normalisedAbsolutePath tidies a path by its text
 * alone. isOfferedBelow decides whether a path lies within a granted folder, both as written and
 * after its links are resolved.
 */
#include "bridge/LocalPath.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace ferrovan {

std::string normalisedAbsolutePath(const std::string& path)
{
    // Examples: "/a//b/" gives "/a/b" and "///" gives "/", while "/a/../b", "a/b" and any path
    // holding a NUL give empty.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos)
        return {};
    std::string result;
    std::string::size_type begin = 1;
    while (begin <= path.size()) {
        const std::string::size_type end = std::min(path.find('/', begin), path.size());
        const std::string segment = path.substr(begin, end - begin);
        if (segment == "." || segment == "..")
            return {};
        if (!segment.empty())
            result += "/" + segment;
        begin = end + 1;
    }
    return result.empty() ? "/" : result;
}

bool isOfferedBelow(const std::string& folder, const std::string& path)
{
    const std::string base = folder == "/" ? std::string() : folder;
    if (path.size() <= base.size() + 1 || path.compare(0, base.size(), base) != 0 || path[base.size()] != '/')
        return false;
    std::error_code error;
    std::string walked = base;
    std::string::size_type begin = base.size() + 1;
    while (begin < path.size()) {
        const std::string::size_type end = std::min(path.find('/', begin), path.size());
        // Any segment starting with "." fails, whether a hidden name or "." or "..".
        if (path[begin] == '.')
            return false;
        walked += "/" + path.substr(begin, end - begin);
        // A linked folder is never entered; a linked file at the end is judged by its target.
        if (end < path.size() && std::filesystem::is_symlink(walked, error))
            return false;
        begin = end + 1;
    }
    const std::filesystem::path resolvedFolder = std::filesystem::canonical(folder, error);
    if (error)
        return false;
    const std::filesystem::path resolved = std::filesystem::canonical(path, error);
    if (error)
        return false;
    // The trailing slash keeps "/r" from admitting "/rx/f", and the length test keeps the folder
    // itself out.
    const std::string inside = resolvedFolder.string() == "/" ? "/" : resolvedFolder.string() + "/";
    return resolved.string().compare(0, inside.size(), inside) == 0 && resolved.string().size() > inside.size();
}

} // namespace ferrovan
