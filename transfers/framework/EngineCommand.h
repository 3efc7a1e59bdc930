#pragma once

#include "framework/FileQueueing.h"
#include "records/TransferRecords.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace fv_transfers {

class ITransferChannel;
class ITransferFile;
class ITransferGroup;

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
// One batch of a queueFiles call: its files added to their group, their rows stored.
struct EngineQueueFiles {
    std::shared_ptr<IFileQueueing> queueing;
    std::size_t batch = 0;
};
// A manager's dequeue: the files of those uids leave the group of that id.
struct EngineDequeueFiles {
    std::int32_t groupId = 0;
    std::vector<std::string> fileUids;
};
// A manager's mark (true) or unmark of the queue of the group of that id.
struct EngineMarkQueue {
    std::int32_t groupId = 0;
    bool marked = true;
};
// A group restored with its queue marked asks for the mark again, on the engine thread. The
// group travels as its owner: it may have left the manager, or been replaced, before this runs.
struct EngineMarkRestoredGroup {
    std::shared_ptr<ITransferGroup> group;
};
// A file the service no longer takes leaves the group of that id.
struct EngineRemoveRefusedFile {
    std::int32_t groupId = 0;
    std::string fileUid;
};

using EngineCommand =
    std::variant<EngineWake, EngineStop, EngineCancelFiles, EnginePauseFiles, EngineResumeFiles, EngineAddFileChannels,
                 EngineChannelPaused, EngineChannelCompleted, EngineChannelErrored, EngineChannelMoved,
                 EngineResumeGroup, EngineQueueFiles, EngineDequeueFiles, EngineMarkQueue, EngineMarkRestoredGroup,
                 EngineRemoveRefusedFile>;

} // namespace fv_transfers
