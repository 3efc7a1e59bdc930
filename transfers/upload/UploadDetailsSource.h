#pragma once

#include "core/base/DtError.h"
#include "core/rest/RestTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fv_transfers {

// Where an upload channel gets the URL and headers of its range: the one thing it needs from
// the file that owns it.
class IUploadDetailsSource {
public:
    virtual ~IUploadDetailsSource() = default;

    // Rewrites `url` and `headers` in place when the owner has fresher ones, and fills
    // `md5Bytes` with the digest of the range when the owner knows it. May block until the
    // owner's refresh ends; `abandoned` (may be empty) is asked while it waits, and true gives
    // the wait up with dt_interrupted. 0 = success; 13 ends the run as a connection failure, any
    // other value as a preparation failure.
    virtual dt_error getUploadDetails(std::string& url, RestHeaderList& headers, std::vector<unsigned char>& md5Bytes,
                                      const std::function<bool()>& abandoned) = 0;
    // The storage refused `url` (403): the next getUploadDetails for it takes a fresh one.
    virtual void onUrlRefused(const std::string& url) { (void)url; }
    // The range at `offset` was accepted by the storage and is the last the file waits for: true
    // when the owner stored the range's completion in one commit with the file's own (the file
    // completes from then on), false when the channel is to store its state itself.
    virtual bool storeFileCompletion(std::uint64_t offset)
    {
        (void)offset;
        return false;
    }
};

} // namespace fv_transfers
