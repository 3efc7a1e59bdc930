#pragma once

#include "core/rest/RestApiMultiPartUploadBase.h"

namespace fv_transfers {

// Gives up a multipart upload; callers ignore the outcome.
class CRestApiMultiPartUploadAbort : public CRestApiMultiPartUploadBase {
public:
    using CRestApiMultiPartUploadBase::CRestApiMultiPartUploadBase;

    virtual dt_error execute(const MultiPartRequestParams& params);
    virtual dt_error getResult();

protected:
    // The upload sends it once more when it fails.
    bool safeToRepeat(RestRequestType) const override { return true; }
};

} // namespace fv_transfers
