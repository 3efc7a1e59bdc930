#pragma once

#include "core/log/LogPrefix.h"

#include <cstdint>
#include <string>

namespace fv_transfers {

struct GroupInitParams;

// What names a group for its life: its bucket, number, token and type, when it was made, and the
// prefix of its log lines. Fixed at construction, so read without the group lock.
class CGroupIdentity {
public:
    explicit CGroupIdentity(const GroupInitParams& params);

    const std::string& bucketId() const { return m_bucketId; }
    std::int32_t groupId() const { return m_groupId; }
    const std::string& bucketToken() const { return m_bucketToken; }
    const std::string& bucketType() const { return m_bucketType; }
    std::uint64_t tokenExpiration() const { return m_tokenExpiration; }
    // Wall-clock milliseconds since the epoch.
    std::int64_t creationTimeMs() const { return m_creationTimeMs; }
    const CLogPrefix& logPrefix() const { return m_logPrefix; }

private:
    std::string m_bucketId;
    std::int32_t m_groupId;
    std::string m_bucketToken;
    std::string m_bucketType;
    std::uint64_t m_tokenExpiration;
    std::int64_t m_creationTimeMs;
    CLogPrefix m_logPrefix;
};

} // namespace fv_transfers
