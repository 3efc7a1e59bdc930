#pragma once

#include <functional>
#include <shared_mutex>
#include <string>

namespace fv_transfers {

class IUploadEngineCallback;
class IUploadFileOwner;

// An upload file's way to its group: what never changes in the group, copied when the file is
// made, and the gate every call into the group passes. The gate is held shared around each call
// and taken exclusively by release, which so waits for the calls in progress and lets no later
// one through: a file never calls a group that has gone. It is never taken under the file's lock.
class CUploadFileOwnerLink {
public:
    // Takes the group and what never changes in it; before the file is shared, so without the
    // gate: the group may be making the file under its lock, which calls through the gate take
    // after it.
    void adopt(IUploadFileOwner* owner);
    // Runs `call` with the group unless the link was released; false when it was.
    bool withOwner(const std::function<void(IUploadFileOwner&)>& call);
    // Waits for the calls into the group in progress; no later one reaches it.
    void release();

    // Set by adopt and never changed. The engine outlives its files; null without one.
    const std::string& bucketId() const { return m_bucketId; }
    const std::string& bucketToken() const { return m_bucketToken; }
    bool verify() const { return m_verify; }
    IUploadEngineCallback* engine() const { return m_engine; }

private:
    std::shared_mutex m_gate;
    IUploadFileOwner* m_owner = nullptr; // under m_gate
    std::string m_bucketId;
    std::string m_bucketToken;
    bool m_verify = false;
    IUploadEngineCallback* m_engine = nullptr;
};

} // namespace fv_transfers
