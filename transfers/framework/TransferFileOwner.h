#pragma once

#include <cstdint>
#include <string>

namespace fv_transfers {

// The group of a transfer file, as the file sees it: what both directions' owners answer. The
// file calls its owner without holding its own lock (lock order: group, then file).
class ITransferFileOwner {
public:
    virtual ~ITransferFileOwner() = default;

    virtual std::int32_t getGroupId() const = 0;
    virtual void getBucketId(std::string& bucketId) const = 0;
    virtual void getBucketToken(std::string& token) const = 0;
};

} // namespace fv_transfers
