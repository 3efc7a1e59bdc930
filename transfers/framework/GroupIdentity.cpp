/*
 * Builds a group's fixed identity from its init params, stamping the creation time from the wall
 * clock and a log prefix of bucket and group id with an empty third part.
 */
#include "framework/GroupIdentity.h"

#include "framework/GroupManagerBase.h"

#include <chrono>

namespace fv_transfers {

namespace {

// The system clock, not a steady one, so the value is a wall time.
std::int64_t wallNowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

CGroupIdentity::CGroupIdentity(const GroupInitParams& params)
    : m_bucketId(params.bucketId), m_groupId(params.groupId), m_bucketToken(params.bucketToken),
      m_bucketType(params.bucketType), m_tokenExpiration(params.tokenExpiration), m_creationTimeMs(wallNowMs()),
      m_logPrefix(params.bucketId, params.groupId, std::string())
{
}

} // namespace fv_transfers
