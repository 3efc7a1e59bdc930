#pragma once

#include "core/rest/RestApiFileDetailsBaseWToken.h"
#include "core/rest/TransferRestRecords.h"

#include <string>

namespace fv_transfers {

// POST /api/v2/bucket/{bucketId}/file/{fileId}/upload: where and how to PUT a single-part
// file. A client error that names its error type is dt_rest_client_error with
// errorTypeReceived set (and fileStatusException for the service's file-status refusal);
// a client error without a readable type is dt_general_error.
class CRestApiFileDetailsFetch : public CRestApiFileDetailsBaseWToken {
public:
    using CRestApiFileDetailsBaseWToken::CRestApiFileDetailsBaseWToken;

    virtual dt_error execute(const UploadDetailsRequestParams& params);
    virtual dt_error getResult(FileUploadDetails& result);
    virtual std::string buildPath(const std::string& fileId, const std::string& bucketId);
    // Whether the call may go over a kept connection (see mayTakeKeptConnection); by default it
    // may. Asked for every file, file after file, a new connection each would cost a connect (and
    // a TLS handshake) per file; a caller that does not try a failed call again says no.
    void setTakesKeptConnection(bool takes) { m_takesKeptConnection = takes; }

protected:
    bool mayTakeKeptConnection(RestRequestType) const override { return m_takesKeptConnection; }

private:
    static dt_error readUploadDetails(const Json::Value& root, FileUploadDetails& result);
    static dt_error readErrorBody(const Json::Value& root, FileUploadDetails& result);

    bool m_takesKeptConnection = true;
};

} // namespace fv_transfers
