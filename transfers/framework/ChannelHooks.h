#pragma once

#include "core/base/DtError.h"
#include "core/files/LocalFile.h"
#include "framework/TransferChannel.h"

#include <cstdint>
#include <memory>

namespace Poco {
namespace Net {
class HTTPRequest;
}
} // namespace Poco

namespace fv_transfers {

// The steps a direction fills in, as the channel's shared parts call them. `CTransferChannelBase`
// declares each of them again, with its default or as pure, and documents it there; its parts
// see the channel only through this.
class IChannelHooks {
public:
    // What mapConnectError makes of a failed connection or request.
    enum class ConnectAction {
        redirected, // the channel now holds the new URL: try again at once
        failed,     // the attempt failed
        refreshed,  // the owner gave a fresh URL: try again at once
    };
    // How the local file is opened.
    enum OpenMode : unsigned { openRead = 0, openReadWrite = 1 };

    virtual dt_error prepare() = 0;
    virtual ConnectAction mapConnectError(dt_error error) = 0;
    virtual void prepareRequest(Poco::Net::HTTPRequest& request, std::uint64_t transferred) = 0;
    virtual dt_error afterRequestSent() = 0;
    virtual dt_error finishTransfer() = 0;
    virtual dt_error readData(ILocalFile& file, void* buffer, std::uint64_t size, std::uint64_t& got) = 0;
    virtual dt_error writeData(ILocalFile& file, const void* buffer, std::uint64_t size, std::uint64_t& done) = 0;
    virtual bool supportsPartialRetry() = 0;
    virtual unsigned openMode() = 0;
    virtual std::shared_ptr<ILocalFile> openedFile() = 0;
    virtual bool needsRequest() = 0;
    virtual void onStateChanged(ITransferChannel::State state) = 0;
    virtual void beforeRunEnds(dt_error result) = 0;

    // A hook's failure as a run-loop result: dt_interrupted, dt_paused and dt_cancelled mean a
    // state change to the loop.
    static dt_error failureOf(dt_error result)
    {
        return result == dt_interrupted || result == dt_paused || result == dt_cancelled ? dt_general_error : result;
    }

protected:
    ~IChannelHooks() = default;
};

} // namespace fv_transfers
