#pragma once

#include "framework/TransferEngineCallback.h"

#include <memory>
#include <vector>

namespace fv_transfers {

class ITransferBufferManager;

// What the groups and files of one direction ask of their engine; `File` is the direction's file
// type. Every call only posts a command to the engine thread and returns at once, so it may be made
// from any thread and under a group's or a file's lock (the engine may not run yet: commands wait
// in its queue).
template <typename FileType> class IFileEngineCallback : public virtual ITransferEngineCallback {
public:
    using File = FileType;
    using FileList = std::vector<std::shared_ptr<File>>;

    ~IFileEngineCallback() override = default;

    // Stops and removes every channel of the files; the group's removeFile follows per file.
    virtual void cancelFiles(const FileList& files) = 0;
    virtual void pauseFiles(const FileList& files) = 0;
    virtual void resumeFiles(const FileList& files) = 0;
    // Makes the file's channels known to the engine (parked until the file is started).
    virtual void addFileChannels(const std::shared_ptr<File>& file) = 0;
    // Asks the engine to look for startable work again (a file's preparation has ended).
    virtual void wakeUp() = 0;
    // The one buffer pool of the engine, shared by all its files' channels; initialised while
    // channels run and released when the engine goes idle.
    virtual std::shared_ptr<ITransferBufferManager> getBufferManager() = 0;
};

} // namespace fv_transfers
