#pragma once

#include "core/base/DtError.h"
#include "records/FileErrorCode.h"

#include <Poco/BasicEvent.h>
#include <Poco/Types.h>

#include <cstdint>
#include <functional>
#include <string>

namespace fv_transfers {

class ITransferFile;

// Idle time-outs of a channel's connection, in milliseconds.
struct ChannelTimeouts {
    std::uint32_t connectionMs = 0;
    std::uint32_t sendMs = 0;
    std::uint32_t receiveMs = 0;
};

// One byte range of one local file moved over one HTTP connection by a run on a worker thread.
// The engine drives it; the owning file and the engine learn of progress and of its end through
// the two events, raised on the thread carrying the run.
class ITransferChannel {
public:
    // The stored state takes stateNew, stateRunning, statePaused, stateStopRequested and
    // stateCancelRequested; stateErrored and stateCompleted are only reported. A stop or cancel
    // request is terminal until the run ends: pause and resume leave it.
    enum State : std::int32_t {
        stateNew = 0,
        stateRunning = 1,
        stateErrored = 2,
        stateCompleted = 3,
        statePaused = 4,
        stateStopRequested = 5,
        stateCancelRequested = 6,
    };

    // `outcome` details an errored end (stateErrored) in the file error codes the file then
    // takes: fileErrorLocalFile when opening or seeking failed or the last attempt failed on the
    // local file; fileErrorConnect when every attempt failed to connect or preparing the request
    // gave dt_unexpected_http_response; fileErrorPrepare when preparing failed otherwise;
    // fileErrorTransfer when every attempt failed moving data; fileErrorSizeMismatch;
    // fileErrorManifestRefused; fileErrorUnspecified when there was no file object or an exception
    // ended the run, and for every other state.
    struct StateEventData {
        State state = stateNew;
        FileErrorCode outcome = fileErrorUnspecified;
    };

    // Bytes added to the transferred count; negative when progress is taken back.
    Poco::BasicEvent<Poco::Int64> progressEvent;
    Poco::BasicEvent<StateEventData> stateEvent;
    // Raised, with the range's size, by a channel whose run has moved the range's last byte and
    // let its connection go, before it finishes the range (durable, checked, stored as done):
    // the next range may start meanwhile. The range is done only when the state event says so.
    Poco::BasicEvent<Poco::UInt64> rangeMovedEvent;

    virtual ~ITransferChannel() = default;

    // Taken only while no run is in progress. At least one attempt is made.
    virtual void setMaxRetries(int maxRetries) = 0;
    // Bytes per second; 0 = no limit. Read after every chunk.
    virtual void setSpeedLimit(unsigned bytesPerSecond) = 0;
    virtual void setTimeouts(const ChannelTimeouts& timeouts) = 0;
    virtual void setUrl(const std::string& url) = 0;
    // Starts a run unless one is running; a channel paused before start waits paused.
    virtual dt_error start() = 0;
    // Requests stop (stateStopRequested) and waits until the run has ended.
    virtual void stop() = 0;
    virtual bool isRunning() = 0;
    // Requests cancel (stateCancelRequested) and returns; `completion` is called once with whether
    // the run ended as cancelled (false at once when a stop is already pending; on an ended run,
    // whether the channel never reported).
    virtual void stopAsync(std::function<void(int)> completion) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    virtual bool isPaused() = 0;
    // The start of the range in the file.
    virtual std::uint64_t getOffset() = 0;
    virtual ITransferFile* getOwnerFile() = 0;
    virtual void setOwnerFile(ITransferFile* file) = 0;
};

} // namespace fv_transfers
