/*
 * Answers the page's upload queries by turning JSON requests into calls on the shared upload
 * manager. Queueing is gated: each file URL must resolve to a local path the user granted, or to
 * one already queued to that same group. Admitted paths are remembered per group id in
 * m_queuedPaths. The group actions share onGroup and reply with an empty object.
 */
#include "bridge/QueryHandlerUploadManager.h"

#include "bridge/BridgeLog.h"
#include "bridge/BridgeRequestRefused.h"
#include "bridge/LocalPath.h"
#include "bridge/TransferJson.h"
#include "bridge/UserGrantedPaths.h"
#include "shell/FileUrl.h"
#include "shell/LogText.h"
#include "shell/StringConversion.h"

namespace ferrovan {

namespace {

using fv_transfers::CTransferManagerBase;
using fv_transfers::CUploadManager;

// The first name builds function names such as "ferrovan::CQueryHandlerUploadManager::queueFiles"
// for failures, and the last two open the page calls that events run.
const TransferBridgeNames kNames{"ferrovan::CQueryHandlerUploadManager::", "QueryHandlerUploadManager: ",
                                 "_uploadManager_fileStateChanged(", "_uploadManager_groupStateChanged("};

// The local path of a file URL from the page, normalised; empty when it names none.
std::string localPathOf(const std::wstring& url)
{
    std::string text;
    wideToUtf8(url, text);
    std::string path;
    // A URL that fileUrlToPath rejects gives an empty path, which admitFiles treats as a refusal.
    return fileUrlToPath(text, path) ? normalisedAbsolutePath(path) : std::string();
}

} // namespace

CQueryHandlerUploadManager::CQueryHandlerUploadManager() : CQueryHandlerUploadManager(UserGrantedPaths::getInstance())
{
}

CQueryHandlerUploadManager::CQueryHandlerUploadManager(const UserGrantedPaths& grants)
    : CQueryHandlerTransfer(kNames), m_grants(grants)
{
    registerMethod("getConfiguration", &CQueryHandlerUploadManager::getConfiguration);
    registerMethod("setConfiguration", &CQueryHandlerUploadManager::setConfiguration);
    registerMethod("fetchGroupsState", &CQueryHandlerUploadManager::fetchGroupsState);
    registerMethod("createGroup", &CQueryHandlerUploadManager::createGroup);
    registerMethod("queueFiles", &CQueryHandlerUploadManager::queueFiles);
    registerMethod("markQueue", &CQueryHandlerUploadManager::markQueue);
    registerMethod("dequeueFiles", &CQueryHandlerUploadManager::dequeueFiles);
    registerMethod("unmarkQueue", &CQueryHandlerUploadManager::unmarkQueue);
    registerMethod("pauseGroup", &CQueryHandlerUploadManager::pauseGroup);
    registerMethod("resumeGroup", &CQueryHandlerUploadManager::resumeGroup);
    registerMethod("cancelGroup", &CQueryHandlerUploadManager::cancelGroup);
}

Json::Value CQueryHandlerUploadManager::getConfiguration(const Json::Value&)
{
    return configurationJson();
}

Json::Value CQueryHandlerUploadManager::setConfiguration(const Json::Value& parameters)
{
    const std::string name = function("setConfiguration");
    applyConfiguration(parameterObject(parameters, name), name);
    // Replies with the configuration read back from the manager after the change, not with the
    // request.
    return configurationJson();
}

Json::Value CQueryHandlerUploadManager::fetchGroupsState(const Json::Value&)
{
    return groupStatesJson();
}

// A request the bridge cannot carry out fails with its reason; the manager's own refusal of the
// group answers as a null id, as the page has always read it.
Json::Value CQueryHandlerUploadManager::createGroup(const Json::Value& parameters)
{
    const std::string name = function("createGroup");
    // The bucket is read before manager() is called, so the request's content is handled before a
    // missing manager can throw.
    GroupBucket bucket = groupBucketFromJson(parameterObject(parameters, name), name);
    CUploadManager& uploads = manager();
    logBridgeInformation(groupCreationLogLine("upload", bucket));
    // An id of -1 replies {"id": null, "state": null}; e.g. 7 replies {"id": "7"} plus its state
    // when getGroupState finds one.
    return createdGroupJson(uploads.createGroup(bucket.bucketId, bucket.bucketType, bucket.token, bucket.tokenExpires));
}

bool CQueryHandlerUploadManager::readFiles(const Json::Value& parameters, const char* method, const char* verb,
                                           const char* preposition, int& groupId, std::vector<FileDesc>& files)
{
    const std::string name = function(method);
    const Json::Value& request = parameterObject(parameters, name);
    groupId = groupIdFromParams(request, name);
    // A missing or non-array "files" is read as an empty list, and false is returned, so callers
    // leave the manager alone.
    const Json::Value list = request.get("files", Json::Value());
    for (const Json::Value& element : list.isArray() ? list : Json::Value(Json::arrayValue)) {
        try {
            FileDesc file;
            // A null element gives an empty id and URL. A non-object element makes get throw and
            // an unconvertible member makes asString throw, and either is caught below.
            file.fileUid = element.get("id", "").asString();
            utf8ToWide(element.get("fileURL", "").asString(), file.fileUrl);
            files.push_back(std::move(file));
        } catch (const std::exception&) {
            // An element that cannot be read is left out; the others are queued.
        }
    }
    // Logs the count of readable files, e.g. "QueryHandlerUploadManager: Adding 2 files to the
    // group with id 5".
    logBridgeInformation(logPrefix() + std::string(verb) + std::to_string(files.size()) + preposition +
                         std::to_string(groupId));
    // True for any non-empty array, even when every element was skipped and `files` is empty.
    return list.isArray() && !list.empty();
}

void CQueryHandlerUploadManager::admitFiles(int groupId, const std::vector<FileDesc>& files)
{
    std::set<std::string>& queued = m_queuedPaths[groupId];
    std::vector<std::string> paths;
    for (const FileDesc& file : files) {
        const std::string path = localPathOf(file.fileUrl);
        // A path passes when it was granted or is already queued to this same group; a path queued
        // only to another group does not count.
        if (path.empty() || (!m_grants.isGranted(path) && !queued.count(path))) {
            std::string url;
            wideToUtf8(file.fileUrl, url);
            logBridgeError(logPrefix() + std::string("refused to queue a file the user did not hand over: ") +
                           printableForLog(url));
            // One refused file refuses the whole request: nothing has been recorded yet and the
            // manager is not called.
            throw CBridgeRequestRefused("File was not chosen by the user");
        }
        paths.push_back(path);
    }
    // Recorded only after every file passed, so a later queueing of the same path to this group is
    // admitted without a grant.
    queued.insert(paths.begin(), paths.end());
}

Json::Value CQueryHandlerUploadManager::queueFiles(const Json::Value& parameters)
{
    // The manager is asked for first, so without one the query fails before its parameters are
    // read or logged.
    CUploadManager& uploads = manager();
    int groupId = 0;
    std::vector<FileDesc> files;
    if (readFiles(parameters, "queueFiles", "Adding ", " files to the group with id ", groupId, files)) {
        // Admission runs before queueFiles, so a refused file leaves the manager's queue
        // untouched.
        admitFiles(groupId, files);
        uploads.queueFiles(groupId, files);
    }
    return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::dequeueFiles(const Json::Value& parameters)
{
    CUploadManager& uploads = manager();
    int groupId = 0;
    std::vector<FileDesc> files;
    if (readFiles(parameters, "dequeueFiles", "Removing ", " files from the group with id ", groupId, files))
        uploads.dequeueFile(groupId, files);
    return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::markQueue(const Json::Value& parameters)
{
    // onGroup reads and logs "groupId", then calls CUploadManager::markQueue with it; the four
    // actions below follow the same pattern.
    onGroup(parameters, "markQueue", "Marked group with id: ", &CUploadManager::markQueue);
    return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::unmarkQueue(const Json::Value& parameters)
{
    onGroup(parameters, "unmarkQueue", "Unmarked group with id: ", &CUploadManager::unmarkQueue);
    return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::pauseGroup(const Json::Value& parameters)
{
    onGroup(parameters, "pauseGroup", "Paused group with id: ", &CUploadManager::pauseGroup);
    return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::resumeGroup(const Json::Value& parameters)
{
    onGroup(parameters, "resumeGroup", "Resumed group with id: ", &CUploadManager::resumeGroup);
    return Json::Value(Json::objectValue);
}

Json::Value CQueryHandlerUploadManager::cancelGroup(const Json::Value& parameters)
{
    onGroup(parameters, "cancelGroup", "Canceled group with id: ", &CUploadManager::cancelGroup);
    return Json::Value(Json::objectValue);
}

} // namespace ferrovan
