#pragma once

#include "core/files/FileUrl.h"
#include "db/ChannelsDbInfo.h"
#include "db/FilesDbInfo.h"
#include "records/TransferRecords.h"
#include "upload/UploadFile.h"
#include "upload/UploadFileEnvironment.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace fv_transfers {

class IUploadFileOwner;

// Chooses the kind of an upload file: multipart when the file is larger than the group's
// minimum multipart size (0 means the default, 52428800), single-part otherwise.
class CUploadFileFactory {
public:
    // A new file of `owner`, the local file as found when it was queued; its row is stored and
    // its preparation posted. Null when it cannot be made (logged).
    static std::shared_ptr<IUploadFile> create(const UploadFileDesc& desc, IUploadFileOwner* owner,
                                               std::uint64_t minMultipartSize, const LocalFileFound& local,
                                               const UploadFileEnvironment& environment);
    // A file rebuilt from its stored row and channel rows (the start-up snapshot's). A plan that
    // no longer fits the file on disk, or is not whole, is started again from scratch when the
    // file is prepared.
    static std::shared_ptr<IUploadFile> createFromDb(const CFilesDbInfo::FileInfo& row,
                                                     const std::vector<CChannelsDbInfo::ChannelInfo>& channels,
                                                     IUploadFileOwner* owner, std::uint64_t minMultipartSize,
                                                     const UploadFileEnvironment& environment);
};

} // namespace fv_transfers
