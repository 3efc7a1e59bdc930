/*
 * Keeps the upload file's link to its group. adopt copies the group's fixed values once, withOwner
 * runs each call under the shared gate, and release takes the gate exclusively to cut the group
 * off.
 */
#include "upload/UploadFileOwnerLink.h"

#include "upload/UploadFileOwner.h"

#include <mutex>

namespace fv_transfers {

void CUploadFileOwnerLink::adopt(IUploadFileOwner* owner)
{
    m_owner = owner;
    owner->getBucketId(m_bucketId);
    owner->getBucketToken(m_bucketToken);
    m_verify = owner->verifyUploads();
    m_engine = owner->getUploadEngine();
}

bool CUploadFileOwnerLink::withOwner(const std::function<void(IUploadFileOwner&)>& call)
{
    std::shared_lock<std::shared_mutex> gate(m_gate);
    if (!m_owner)
        return false;
    call(*m_owner);
    return true;
}

void CUploadFileOwnerLink::release()
{
    std::unique_lock<std::shared_mutex> gate(m_gate);
    m_owner = nullptr;
}

} // namespace fv_transfers
