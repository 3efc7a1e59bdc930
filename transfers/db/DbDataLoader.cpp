/*
 * Reads the stored upload and download state (groups, files and channels) from the transfer
 * database into vectors kept by one static loader, then drops rows whose parent is gone. Each load
 * holds a CDbConnection::StartupWait for the holder's start-up deadline while it runs. readAll
 * fills all three vectors or clears them all, and only then does removeZombies prune. That pruning
 * works on the in-memory snapshot, and also deletes from the tables unless the holder is
 * read-only. The two SideTexts tables let one set of templates log each side in its own wording.
 */
#include "db/DbDataLoader.h"

#include "core/log/FvTransfersLogger.h"
#include "db/DbHolder.h"

#include <algorithm>
#include <set>

namespace fv_transfers {

namespace {

// The messages of one side. Both constants below fill these fields by position, so a field added
// or moved here must be added or moved there too.
struct SideTexts {
    const char* extractedPrefix;
    const char* extractedGroups;
    const char* extractedFiles;
    const char* extractedChannels;
    const char* unreadable;
    const char* nothingToValidate;
    const char* starting;
    const char* filesToRemove;
    const char* filesValid;
    const char* channelsToRemove;
    const char* channelsValid;
};

const SideTexts kUploadTexts = {
    "Extracted ",
    " upload groups from DB",
    " upload files from DB",
    " upload channels from DB",
    "Unable to read the stored upload state; nothing is restored and nothing removed",
    "There are no upload files and upload parts in DB, skipping data validation...",
    "Starting upload data validation",
    " upload files should be removed from DB",
    "All upload files in DB are valid",
    " zombie file ids extracted from upload channels DB table. Removing...",
    "No zombie upload channels found",
};

const SideTexts kDownloadTexts = {
    "Download Manager: Extracted ",
    " groups from DB",
    " files from DB",
    " channels from DB",
    "Unable to read the stored download state; nothing is restored and nothing removed",
    "There are no download files and download parts in DB, skipping data validation...",
    "Starting download data validation",
    " download files should be removed from DB",
    "All download files in DB are valid",
    " zombie file ids extracted from download channels DB table. Removing...",
    "No zombie download channels found",
};

// The id a channel's FileUid refers to. An upload file keeps it in FileUid and a download file in
// details.id; these overloads let removeZombies handle either type.
const std::string& fileUidOf(const CFilesDbInfo::FileInfo& file)
{
    return file.FileUid;
}

const std::string& fileUidOf(const CDownloadFilesDbInfo::FileInfo& file)
{
    return file.details.id;
}

// Files whose group is gone go, with all their channels; then channels whose file is gone. Each
// delete checks the parent again, so rows whose parent was stored after the snapshot stay. A
// read-only database keeps its rows: they leave the snapshot only.
template <typename Group, typename File, typename Channel, typename FileTable, typename ChannelTable>
void removeZombies(const SideTexts& texts, const std::vector<Group>& groups, std::vector<File>& files,
                   std::vector<Channel>& channels, FileTable& fileTable, ChannelTable& channelTable, bool readOnly)
{
    // Groups alone need no check, since nothing is removed for a group with no files.
    if (files.empty() && channels.empty()) {
        FV_LOG_INFO(texts.nothingToValidate);
        return;
    }
    FV_LOG_INFO(texts.starting);

    // File uids are collected in ordered sets, so a uid found twice is logged per row but deleted
    // only once.
    std::set<std::int32_t> groupIds;
    for (const Group& group : groups)
        groupIds.insert(group.GroupId);
    std::set<std::string> zombieFiles;
    // Keeps a file only when its ParentGroupId is among the groups read. For example, with groups
    // {1, 2}, a file in group 3 leaves the snapshot and its uid joins zombieFiles.
    files.erase(std::remove_if(files.begin(), files.end(),
                               [&](const File& file) {
                                   if (groupIds.count(file.ParentGroupId) != 0)
                                       return false;
                                   FV_LOG_WARNING("Found zombie file in DB. File id: "
                                                  << fileUidOf(file) << ". It belong to group " << file.ParentGroupId
                                                  << " which does not exist");
                                   zombieFiles.insert(fileUidOf(file));
                                   return true;
                               }),
                files.end());
    if (zombieFiles.empty()) {
        FV_LOG_INFO(texts.filesValid);
    } else {
        FV_LOG_INFO(zombieFiles.size() << texts.filesToRemove);
        // The channels of removed files leave the snapshot here. Otherwise the second pass would
        // log them again as zombie channels and delete them a second time.
        channels.erase(std::remove_if(channels.begin(), channels.end(),
                                      [&](const Channel& channel) { return zombieFiles.count(channel.FileUid) != 0; }),
                       channels.end());
        // Files first: channels left by a failed second step are found as zombies next time.
        if (!readOnly) {
            fileTable.removeOrphansByFileUids(zombieFiles);
            channelTable.removeOrphansByFileUids(zombieFiles);
        }
    }

    // Built from the surviving files only, so a channel counts as a zombie when its file was never
    // stored or was just removed as a zombie.
    std::set<std::string> fileIds;
    for (const File& file : files)
        fileIds.insert(fileUidOf(file));
    std::set<std::string> zombieChannels;
    channels.erase(std::remove_if(channels.begin(), channels.end(),
                                  [&](const Channel& channel) {
                                      if (fileIds.count(channel.FileUid) != 0)
                                          return false;
                                      FV_LOG_WARNING("Found zombie channel in DB. File id: " << channel.FileUid);
                                      zombieChannels.insert(channel.FileUid);
                                      return true;
                                  }),
                   channels.end());
    if (zombieChannels.empty()) {
        FV_LOG_INFO(texts.channelsValid);
    } else {
        // The count is of distinct file uids, not of channel rows. A file with three orphan
        // channels counts as one.
        FV_LOG_WARNING(zombieChannels.size() << texts.channelsToRemove);
        if (!readOnly)
            channelTable.removeOrphansByFileUids(zombieChannels);
    }
}

// All three tables or nothing: a snapshot missing one table would make the rest look orphaned.
template <typename GroupTable, typename FileTable, typename ChannelTable, typename Group, typename File,
          typename Channel>
bool readAll(const SideTexts& texts, GroupTable& groupTable, FileTable& fileTable, ChannelTable& channelTable,
             std::vector<Group>& groups, std::vector<File>& files, std::vector<Channel>& channels)
{
    // The reads short-circuit, so a failed group read leaves the file and channel tables unread.
    // Each count is logged anyway, showing how far reading got.
    bool read = groupTable.selectAll(groups);
    FV_LOG_INFO(texts.extractedPrefix << groups.size() << texts.extractedGroups);
    read = read && fileTable.selectAll(files);
    FV_LOG_INFO(texts.extractedPrefix << files.size() << texts.extractedFiles);
    read = read && channelTable.selectAll(channels);
    FV_LOG_INFO(texts.extractedPrefix << channels.size() << texts.extractedChannels);
    if (read)
        return true;
    FV_LOG_ERROR(texts.unreadable);
    // Cleared so that a failed read leaves no partial snapshot that could be taken for the whole
    // state.
    groups.clear();
    files.clear();
    channels.clear();
    return false;
}

template <typename Channel>
void copyChannelsOfFile(const std::string& fileUid, std::vector<Channel>& channels, const std::vector<Channel>& source)
{
    // The output is emptied first and `source` is left as it is. Matching channels keep their
    // order from `source`.
    channels.clear();
    std::copy_if(source.begin(), source.end(), std::back_inserter(channels),
                 [&](const Channel& channel) { return channel.FileUid == fileUid; });
}

} // namespace

CDbDataLoader& CDbDataLoader::getInstance()
{
    // The instance is built on first use, and that first construction is thread-safe. Its vectors
    // hold the snapshots until the matching release call clears them.
    static CDbDataLoader instance;
    return instance;
}

bool CDbDataLoader::loadUploadData()
{
    // Uses the holder returned by CDbHolder::getInstance; the overload below takes any holder.
    return loadUploadData(*CDbHolder::getInstance());
}

bool CDbDataLoader::loadUploadData(const CDbHolder& holder)
{
    // Registered for this thread before the first read and removed when the function returns. This
    // way the deadline covers the reads and orphan deletes here, but not later statements.
    CDbConnection::StartupWait wait(*holder.getConnection(), holder.startupDeadline());
    if (!readAll(kUploadTexts, *holder.getGroupsDbInfo(), *holder.getFilesDbInfo(), *holder.getChannelsDbInfo(),
                 m_uploadGroups, m_uploadFiles, m_uploadChannels))
        return false;
    // Only reached after a full read. A failed read returns false without touching any table.
    removeUploadZombies(holder, m_uploadGroups, m_uploadFiles, m_uploadChannels);
    return true;
}

void CDbDataLoader::removeUploadZombies(const CDbHolder& holder, const std::vector<CGroupsDbInfo::GroupInfo>& groups,
                                        std::vector<CFilesDbInfo::FileInfo>& files,
                                        std::vector<CChannelsDbInfo::ChannelInfo>& channels)
{
    removeZombies(kUploadTexts, groups, files, channels, *holder.getFilesDbInfo(), *holder.getChannelsDbInfo(),
                  holder.isReadOnly());
}

void CDbDataLoader::releaseUploadData()
{
    // Only the snapshot is dropped; the database rows stay.
    m_uploadGroups.clear();
    m_uploadFiles.clear();
    m_uploadChannels.clear();
}

bool CDbDataLoader::loadDownloadData()
{
    return loadDownloadData(*CDbHolder::getInstance());
}

bool CDbDataLoader::loadDownloadData(const CDbHolder& holder)
{
    CDbConnection::StartupWait wait(*holder.getConnection(), holder.startupDeadline());
    // The aggregator is held for the whole load, since its parameter table is used again after
    // readAll.
    const auto groups = holder.getDownloadGroupInfoAggregator();
    if (!readAll(kDownloadTexts, *groups, *holder.getDownloadFilesDbInfo(), *holder.getDownloadChannelsDbInfo(),
                 m_downloadGroups, m_downloadFiles, m_downloadChannels))
        return false;
    // Decided by the database itself at delete time, not by the snapshot.
    std::size_t orphanParams = 0;
    // Parameter rows are pruned by the table itself against the groups stored at delete time. A
    // read-only database skips this. The warning appears only when the removal succeeded and found
    // at least one row.
    if (!holder.isReadOnly() && groups->m_groupInfoParamsDbInfo.removeOrphans(orphanParams) && orphanParams > 0)
        FV_LOG_WARNING("Removed " << orphanParams << " parameter rows of download groups that do not exist");
    // Unlike the upload side, this runs after the parameter cleanup, so both kinds of orphan go in
    // one load.
    removeDownloadZombies(holder, m_downloadGroups, m_downloadFiles, m_downloadChannels);
    return true;
}

void CDbDataLoader::removeDownloadZombies(const CDbHolder& holder,
                                          const std::vector<CDbDownloadGroupInfoAggregator::GroupInfo>& groups,
                                          std::vector<CDownloadFilesDbInfo::FileInfo>& files,
                                          std::vector<CDownloadChannelsDbInfo::ChannelInfo>& channels)
{
    removeZombies(kDownloadTexts, groups, files, channels, *holder.getDownloadFilesDbInfo(),
                  *holder.getDownloadChannelsDbInfo(), holder.isReadOnly());
}

void CDbDataLoader::releaseDownloadData()
{
    m_downloadGroups.clear();
    m_downloadFiles.clear();
    m_downloadChannels.clear();
}

void CDbDataLoader::getUploadChannelsOfFile(const std::string& fileUid,
                                            std::vector<CChannelsDbInfo::ChannelInfo>& channels,
                                            const std::vector<CChannelsDbInfo::ChannelInfo>& source)
{
    // A stateless wrapper over the template: the caller supplies the vector searched.
    copyChannelsOfFile(fileUid, channels, source);
}

void CDbDataLoader::getDownloadChannelsOfFile(const std::string& fileUid,
                                              std::vector<CDownloadChannelsDbInfo::ChannelInfo>& channels,
                                              const std::vector<CDownloadChannelsDbInfo::ChannelInfo>& source)
{
    copyChannelsOfFile(fileUid, channels, source);
}

// Searches the loader's own download snapshot, so it returns nothing before a successful load or
// after a release.
void CDbDataLoader::getDownloadChannelsOfFile(const std::string& fileUid,
                                              std::vector<CDownloadChannelsDbInfo::ChannelInfo>& channels) const
{
    copyChannelsOfFile(fileUid, channels, m_downloadChannels);
}

} // namespace fv_transfers
