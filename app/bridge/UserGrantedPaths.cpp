#include "bridge/UserGrantedPaths.h"

#include "bridge/LocalPath.h"

#include <algorithm>
#include <utility>

namespace ferrovan {

namespace {

// A batch up to this size is merged into the main set, node by node without a copy; a larger one
// is kept as a set of its own, so their number stays small however many grants a run makes.
constexpr std::size_t kMergedBatch = 4096;

} // namespace

bool UserGrantedPaths::Batch::add(const std::string& path)
{
    std::string granted = normalisedAbsolutePath(path);
    if (granted.empty())
        return false;
    m_paths.insert(std::move(granted));
    return true;
}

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

void UserGrantedPaths::grant(Batch&& batch)
{
    if (m_paths.empty())
        m_paths.swap(batch.m_paths);
    else if (batch.m_paths.size() <= kMergedBatch)
        m_paths.merge(batch.m_paths);
    else
        m_batches.push_back(std::move(batch.m_paths));
    batch.m_paths.clear();
}

bool UserGrantedPaths::isGranted(const std::string& path) const
{
    const std::string wanted = normalisedAbsolutePath(path);
    if (wanted.empty())
        return false;
    return m_paths.count(wanted) != 0 ||
           std::any_of(m_batches.begin(), m_batches.end(), [&](const auto& batch) { return batch.count(wanted) != 0; });
}

} // namespace ferrovan
