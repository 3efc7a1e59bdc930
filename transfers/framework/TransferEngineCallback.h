#pragma once

#include <cstdint>

namespace fv_transfers {

class ITransferFile;

// How groups and the group manager reach their engine without knowing its kind. Both calls may
// come from any thread and return at once.
class ITransferEngineCallback {
public:
    virtual ~ITransferEngineCallback() = default;

    // Posts the resume-group command; the engine thread resumes the group if it is still listed.
    virtual void resumeGroup(std::int32_t groupId, bool flag) = 0;
    // Whether a running, pending or parked channel of the engine belongs to `file`; answered
    // under the engine's channel-list lock.
    virtual bool hasChannelsOfFile(const ITransferFile* file) const = 0;
};

} // namespace fv_transfers
