#pragma once

#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "db/GroupsDbInfo.h"
#include "records/TransferRecords.h"
#include "records/UploadGroupState.h"
#include "records/UploadManagerCallback.h"
#include "upload/UploadEngineCallback.h"
#include "upload/UploadFile.h"
#include "upload/UploadFileEnvironment.h"

#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

class CUploadGroup;

// What the upload group and its manager give the framework's group templates
// (CTransferGroupBase, CTypedGroupManager).
struct UploadGroupTraits {
    using Callback = IUploadManagerCallback;
    using File = IUploadFile;
    using Details = UploadFileDesc;
    using Engine = IUploadEngineCallback;
    using State = UploadGroupState;
    using Table = CGroupsDbInfo;
    using Group = CUploadGroup;
    using FileEnvironment = UploadFileEnvironment;

    static constexpr const char* kNoun = "Upload";
    static constexpr const char* kTransferring = "uploading";
    static constexpr const char* kNotOwnRow = "not an upload group row";
    static constexpr const char* kNotOwnParams = "not upload group parameters";
    static constexpr bool kErroredEventKeepsProgress = true;

    static const std::string& uidOf(const Details& details) { return details.fileUid; }
    static void release(File& file) { file.releaseResources(); }
    static void resetError(File& file) { file.resetErroredFlag(); }
    static std::shared_ptr<Table> processTable() { return CDbHolder::getInstance()->getGroupsDbInfo(); }
    static const std::vector<Table::GroupInfo>& storedRows(const CDbDataLoader& loader)
    {
        return loader.uploadGroups();
    }
};

} // namespace fv_transfers
