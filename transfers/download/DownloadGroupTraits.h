/*
 * Gathers the download types, names and database hooks into one traits struct. CTransferGroupBase
 * and CTypedGroupManager read it as static members, so the framework's shared group code reaches
 * download files, details, tables and loader data only through it.
 */
#pragma once

#include "db/DbDataLoader.h"
#include "db/DbDownloadGroupInfoAggregator.h"
#include "db/DbHolder.h"
#include "db/DownloadFilesDbInfo.h"
#include "download/DownloadEngineCallback.h"
#include "download/DownloadFile.h"
#include "records/DownloadGroupState.h"
#include "records/DownloadManagerCallback.h"
#include "records/TransferRecords.h"

#include <memory>
#include <string>
#include <vector>

namespace fv_transfers {

// Only declared here: DownloadGroup.h includes this header, so the group's full definition cannot
// be included in it.
class CDownloadGroup;

// What the download group and its manager give the framework's group templates
// (CTransferGroupBase, CTypedGroupManager).
struct DownloadGroupTraits {
    using Callback = IDownloadManagerCallback;
    using File = CDownloadFile;
    using Details = FileDownloadDetails;
    using Engine = IDownloadEngineCallback;
    using State = DownloadGroupState;
    using Table = CDbDownloadGroupInfoAggregator;
    using Group = CDownloadGroup;
    using StoredFile = CDownloadFilesDbInfo::FileInfo;

    static constexpr const char* kNoun = "Download";
    static constexpr const char* kKind = "download";
    static constexpr const char* kTransferring = "downloading";
    static constexpr const char* kResumeLogName =
        "fv_transfers::CGroupBase<class fv_transfers::CDownloadManager::ICallback,class "
        "fv_transfers::CDownloadFile,struct fv_transfers::FileDownloadDetails>::resumeGroupAsync";
    static constexpr bool kErroredEventKeepsProgress = false;

    // A file's uid is the id field of its download details.
    static const std::string& uidOf(const Details& details) { return details.id; }
    static void release(File& file) { file.release(); }
    // An errored file's error is cleared by resuming the file.
    static void resetError(File& file) { file.resume(); }
    // The process's tables where the files' environment names none.
    static void useProcessDatabase(DownloadFileEnvironment& tables)
    {
        // The environment is given CDbHolder's getters for the files' and channels' tables, not
        // the tables themselves.
        tables.useProcessDatabase(&CDbHolder::getDownloadFilesDbInfo, &CDbHolder::getDownloadChannelsDbInfo);
    }
    // The group-info table of the process's CDbHolder instance, for groups whose params name no
    // table.
    static std::shared_ptr<Table> processTable() { return CDbHolder::getInstance()->getDownloadGroupInfoAggregator(); }
    static const std::vector<Table::GroupInfo>& storedRows(const CDbDataLoader& loader)
    {
        return loader.downloadGroups();
    }
    static const std::vector<StoredFile>& storedFiles(const CDbDataLoader& loader) { return loader.downloadFiles(); }
};

} // namespace fv_transfers
