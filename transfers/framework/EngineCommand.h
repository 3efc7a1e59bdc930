#pragma once

#include "records/TransferRecords.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <variant>
#include <vector>

namespace fv_transfers {

class CUploadGroup;
class ITransferChannel;
class ITransferFile;

// The commands of a transfer engine's inbox, one record each. Channels, files and groups travel
// as owners: a freed one's address can come back before the command runs.

// Look for work to start.
struct EngineWake {};
// End the engine thread; its running channels go back to pending.
struct EngineStop {};

// Stop and remove every channel of the files.
struct EngineCancelFiles {
    std::vector<std::shared_ptr<ITransferFile>> files;
};
struct EnginePauseFiles {
    std::vector<std::shared_ptr<ITransferFile>> files;
};
struct EngineResumeFiles {
    std::vector<std::shared_ptr<ITransferFile>> files;
};
// Make the file's channels known, parked until the file is started.
struct EngineAddFileChannels {
    std::shared_ptr<ITransferFile> file;
};

// A channel's run reported that state.
struct EngineChannelPaused {
    std::shared_ptr<ITransferChannel> channel;
};
struct EngineChannelCompleted {
    std::shared_ptr<ITransferChannel> channel;
};
struct EngineChannelErrored {
    std::shared_ptr<ITransferChannel> channel;
};
// A channel's run has moved its range's last byte and is finishing the range.
struct EngineChannelMoved {
    std::shared_ptr<ITransferChannel> channel;
};

// Resume the group of that id, if the group manager still lists it. The group travels as its id.
struct EngineResumeGroup {
    std::int32_t groupId = 0;
    bool flag = false; // passed on to the group's resumeGroupAsync
};
// A manager's call on one group (queue, dequeue, mark), carried out on the engine thread.
struct EngineGroupOperation {
    std::function<void()> operation;
};

// The upload engine's own: mark a restored marked group's queue, and remove one file the service
// no longer takes from the group of that id.
struct EngineMarkGroup {
    std::shared_ptr<CUploadGroup> group;
};
struct EngineDequeueFile {
    std::int32_t groupId = 0;
    UploadFileDesc file;
};

using EngineCommand =
    std::variant<EngineWake, EngineStop, EngineCancelFiles, EnginePauseFiles, EngineResumeFiles, EngineAddFileChannels,
                 EngineChannelPaused, EngineChannelCompleted, EngineChannelErrored, EngineChannelMoved,
                 EngineResumeGroup, EngineGroupOperation, EngineMarkGroup, EngineDequeueFile>;

} // namespace fv_transfers
