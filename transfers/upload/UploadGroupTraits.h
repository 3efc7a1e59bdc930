/*
 * Binds the upload types, texts and database lookups that the framework's group templates are
 * built with: CUploadGroup derives from CTransferGroupBase<UploadGroupTraits>, and through these
 * aliases and static functions the templates reach the upload file, its details, the engine, the
 * groups table and the stored rows without naming upload types themselves.
 */
#pragma once

#include "db/DbDataLoader.h"
#include "db/DbHolder.h"
#include "db/FilesDbInfo.h"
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

// Only declared, since the group's own header includes this one; the traits need the name and
// nothing more.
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
    using StoredFile = CFilesDbInfo::FileInfo;

    static constexpr const char* kNoun = "Upload";
    static constexpr const char* kKind = "upload";
    static constexpr const char* kTransferring = "uploading";
    static constexpr const char* kResumeLogName =
        "fv_transfers::CGroupBase<class fv_transfers::CUploadManager::ICallback,class "
        "fv_transfers::IUploadFile,struct fv_transfers::UploadFileDesc>::resumeGroupAsync";
    static constexpr bool kErroredEventKeepsProgress = true;

    // A file's identity within a group is its fileUid; the group refuses a uid it already holds or
    // one given twice in the same call.
    static const std::string& uidOf(const Details& details) { return details.fileUid; }
    // Lets the template free a file's resources without knowing the upload file's member name.
    static void release(File& file) { file.releaseResources(); }
    // Only the file's errored flag is cleared; its progress and rows are left as they are.
    static void resetError(File& file) { file.resetErroredFlag(); }
    // The process's tables where the files' environment names none.
    static void useProcessDatabase(UploadFileEnvironment& tables)
    {
        tables.useProcessDatabase(&CDbHolder::getFilesDbInfo, &CDbHolder::getChannelsDbInfo);
    }
    // The table used when the group's init params give a null groupsTable.
    static std::shared_ptr<Table> processTable() { return CDbHolder::getInstance()->getGroupsDbInfo(); }
    // The upload groups' stored rows, as the loader read them for a restore.
    static const std::vector<Table::GroupInfo>& storedRows(const CDbDataLoader& loader)
    {
        return loader.uploadGroups();
    }
    static const std::vector<StoredFile>& storedFiles(const CDbDataLoader& loader) { return loader.uploadFiles(); }
};

} // namespace fv_transfers
