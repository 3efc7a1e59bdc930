#include "bridge/UserGrantedPaths.h"

#include "bridge/LocalPath.h"

namespace ferrovan {

UserGrantedPaths& UserGrantedPaths::getInstance()
{
    static UserGrantedPaths paths;
    return paths;
}

bool UserGrantedPaths::grant(const std::string& path)
{
    const std::string granted = normalisedAbsolutePath(path);
    if (granted.empty())
        return false;
    m_paths.insert(granted);
    return true;
}

bool UserGrantedPaths::isGranted(const std::string& path) const
{
    const std::string wanted = normalisedAbsolutePath(path);
    return !wanted.empty() && m_paths.count(wanted) != 0;
}

} // namespace ferrovan
