/*
 * Serves the page's download bridge: the auto-download options, groups of files to download, and
 * queuing or dequeuing files in those groups. Queuing and dequeuing are streamed methods whose
 * work runs on the worker thread against a shared pointer to the download manager. m_destination
 * picks and checks folders, and m_options holds the current options, which setConfiguration
 * replaces only after every check passes. When a group's state is sent and the group has finished,
 * groupStateSent opens its folder in the desktop's file explorer, once per group. It skips this
 * for auto-download groups when auto-open is off.
 */
#include "bridge/QueryHandlerDownloadManager.h"

#include "bridge/BridgeLog.h"
#include "bridge/BridgeRequestRefused.h"
#include "bridge/TransferJson.h"
#include "shell/FileUrl.h"
#include "shell/LogText.h"
#include "shell/OsFileExplorer.h"
#include "shell/StringConversion.h"

#include <charconv>
#include <memory>

namespace ferrovan {

// createGroup writes "1" or "0" under this key, and isAutoDownloadGroup reads it back.
const char* const kAutoDownloadGroupInfoKey = "AUTO_DOWNLOAD";

namespace {

using fv_transfers::CDownloadManager;
using fv_transfers::CTransferManagerBase;

const TransferBridgeNames kNames{"ferrovan::CQueryHandlerDownloadManager::", "QueryHandlerDownloadManager: ",
                                 "_downloadManager_fileStateChanged(", "_downloadManager_groupStateChanged("};

bool isAutoDownloadGroup(const CDownloadManager::GroupState& state)
{
    if (!state.groupInfo)
        return false;
    const auto entry = state.groupInfo->find(kAutoDownloadGroupInfoKey);
    if (entry == state.groupInfo->end())
        return false;
    long value = 0;
    const std::string& text = entry->second;
    // Unparsable text leaves value at 0, so "1" gives true and "0" or "abc" give false; "12x"
    // parses as 12, which gives true.
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value != 0;
}

bool isFinished(const CDownloadManager::GroupState& state)
{
    // A group counts as finished when it completed without being cancelled and with a non-zero
    // percentage, or when it was cancelled after at least one file completed. Cancelled after 3
    // files is finished; cancelled after 0 is not.
    const bool completed =
        state.state == CTransferManagerBase::GROUP_COMPLETED && state.percentTransferred != 0.0f && !state.cancelled;
    return completed || (state.cancelled && state.filesCompleted != 0);
}

} // namespace

CQueryHandlerDownloadManager::CQueryHandlerDownloadManager(DownloadDesktop desktop)
    : CQueryHandlerTransfer(kNames), m_destination(desktop, nullptr), m_desktop(std::move(desktop))
{
    registerMethod("getConfiguration", &CQueryHandlerDownloadManager::getConfiguration);
    registerMethod("setConfiguration", &CQueryHandlerDownloadManager::setConfiguration);
    registerMethod("fetchGroupsState", &CQueryHandlerDownloadManager::fetchGroupsState);
    registerMethod("createGroup", &CQueryHandlerDownloadManager::createGroup);
    registerStreamedMethod("queueFiles", &CQueryHandlerDownloadManager::queueFiles);
    registerStreamedMethod("dequeueFiles", &CQueryHandlerDownloadManager::dequeueFiles);
    registerMethod("pauseGroup", &CQueryHandlerDownloadManager::pauseGroup);
    registerMethod("resumeGroup", &CQueryHandlerDownloadManager::resumeGroup);
    registerMethod("cancelGroup", &CQueryHandlerDownloadManager::cancelGroup);
}

CQueryHandlerDownloadManager::~CQueryHandlerDownloadManager()
{
    // Streamed work must stop before the members it might rely on are destroyed.
    stopStreamedWork();
}

void CQueryHandlerDownloadManager::setContext(const QueryHandlerContext& context)
{
    CQueryHandlerTransfer::setContext(context);
    m_destination.setParent(context.mainWindow);
}

Json::Value CQueryHandlerDownloadManager::getConfiguration(const Json::Value&)
{
    return configurationReply();
}

Json::Value CQueryHandlerDownloadManager::configurationReply()
{
    Json::Value reply = configurationJson();
    reply["autoDownload"] = m_options.autoDownload;
    reply["autoOpenAfterDownload"] = m_options.autoOpenAfterDownload;
    std::string folder = m_options.autoDownloadPath;
    // The configured folder comes first, then the default one. If neither is available, the reply
    // lacks "autoDownloadPath" and a warning is logged.
    if (!folder.empty() || m_destination.defaultAutoDownloadDirectory(folder))
        reply["autoDownloadPath"] = folder;
    else
        logBridgeWarning(function("getConfiguration") + ": Failed to get autodownload directory");
    return reply;
}

Json::Value CQueryHandlerDownloadManager::setConfiguration(const Json::Value& parameters)
{
    const std::string name = function("setConfiguration");
    const Json::Value& request = parameterObject(parameters, name);
    // Options are read and checked first, then applyConfiguration runs, and m_options is assigned
    // only after both succeed. A refused folder leaves every option as it was.
    const DownloadOptions options = optionsFrom(request);
    // A refused setting throws here, before the options change.
    applyConfiguration(request, name);
    m_options = options;
    return configurationReply();
}

DownloadOptions CQueryHandlerDownloadManager::optionsFrom(const Json::Value& parameters)
{
    const std::string name = function("setConfiguration");
    checkMemberKind(parameters, "autoDownload", MemberKind::Flag, name);
    checkMemberKind(parameters, "autoOpenAfterDownload", MemberKind::Flag, name);
    checkMemberKind(parameters, "autoDownloadPath", MemberKind::Text, name);
    // Starting from the current options means absent members keep their values:
    // {"autoDownload":true} changes only autoDownload.
    DownloadOptions options = m_options;
    const Json::Value autoDownload = parameters.get("autoDownload", Json::Value());
    if (autoDownload.isBool())
        options.autoDownload = autoDownload.asBool();
    const Json::Value autoOpen = parameters.get("autoOpenAfterDownload", Json::Value());
    if (autoOpen.isBool())
        options.autoOpenAfterDownload = autoOpen.asBool();
    const Json::Value path = parameters.get("autoDownloadPath", Json::Value());
    if (path.isString()) {
        const std::string folder = path.asString();
        // Empty brings the default folder back.
        if (folder.empty() || m_destination.acceptsPageFolder(folder))
            options.autoDownloadPath = folder;
        else {
            logBridgeError(name + ": automatic download folder refused: " + printableForLog(folder));
            throw CBridgeRequestRefused("The automatic download folder was refused");
        }
    }
    return options;
}

Json::Value CQueryHandlerDownloadManager::fetchGroupsState(const Json::Value&)
{
    return groupStatesJson();
}

Json::Value CQueryHandlerDownloadManager::createGroup(const Json::Value& parameters)
{
    const std::string name = function("createGroup");
    const Json::Value& request = parameterObject(parameters, name);
    // The bucket and member kinds are read before any folder is chosen.
    GroupBucket bucket = groupBucketFromJson(request, name);
    checkMemberKind(request, "summary", MemberKind::Text, name);
    checkMemberKind(request, "autoDownload", MemberKind::Flag, name);
    checkMemberKind(request, "downloadPath", MemberKind::Text, name);
    CDownloadManager& downloads = manager();
    std::string folder;
    bool autoDownload = false;
    // groupDownloadPath fills both folder and autoDownload; failure answers null rather than
    // failing the query.
    if (!m_destination.groupDownloadPath(request, m_options, folder, autoDownload)) {
        logBridgeError("Failed to obtain download path for bucket with id " + printableForLog(bucket.bucketId));
        return Json::Value();
    }
    logBridgeInformation(groupCreationLogLine("download", bucket) + ", download path: " + printableForLog(folder));
    std::string url;
    // The manager takes the folder as a file URL in wide text.
    if (!pathToFileUrl(folder, url)) {
        logBridgeError(function("createGroup") + ": no file URL for the download path " + printableForLog(folder));
        return Json::Value();
    }
    std::wstring folderUrl;
    utf8ToWide(url, folderUrl);
    auto groupInfo = std::make_shared<CDownloadManager::GroupInfoMap>();
    (*groupInfo)[kAutoDownloadGroupInfoKey] = autoDownload ? "1" : "0";

    const int id = downloads.createGroup(bucket.bucketId, bucket.bucketType, bucket.token, bucket.tokenExpires,
                                         folderUrl, groupInfo);
    // The manager's -1 answers null.
    return id == -1 ? Json::Value() : createdGroupJson(id);
}

CQueryHandlerBase::StreamedWork CQueryHandlerDownloadManager::queueFiles(const Json::Value& parameters)
{
    return changeFiles(parameters, "queueFiles", "Adding ", " files to the group with id ",
                       &CDownloadManager::queueFiles);
}

CQueryHandlerBase::StreamedWork CQueryHandlerDownloadManager::dequeueFiles(const Json::Value& parameters)
{
    return changeFiles(parameters, "dequeueFiles", "Removing ", " files from the group with id ",
                       &CDownloadManager::dequeueFiles);
}

CQueryHandlerBase::StreamedWork CQueryHandlerDownloadManager::changeFiles(const Json::Value& parameters,
                                                                          const char* method, const char* verb,
                                                                          const char* preposition, FilesAction action)
{
    // The work captures this shared pointer and never the handler, so the manager stays alive on
    // the worker even while the handler is destroyed.
    Poco::SharedPtr<CDownloadManager> downloads = sharedManager();
    const std::string name = function(method);
    // The group id is read on the UI thread, so bad parameters fail the query before any work
    // starts.
    const int groupId = groupIdFromParams(parameterObject(parameters, name), name);
    const std::string line = logPrefix() + std::string(verb);
    const std::string after = preposition + std::to_string(groupId);
    return [downloads, groupId, line, after, action](RequestArrayElements& elements,
                                                     const std::atomic<bool>& stop) mutable -> Json::Value {
        std::vector<FileDownloadDetails> files;
        files.reserve(elements.size());
        // Logged once every element has read: a request that turns out not to be JSON logs none.
        std::vector<std::string> errors;
        while (const Json::Value* element = elements.next()) {
            // Stop is checked once per element; the null returned is dropped along with the reply.
            if (stop)
                return Json::Value();
            FileDownloadDetails file;
            std::string error;
            // An invalid element is skipped, and its error text is kept only when the parser gave
            // one.
            if (downloadFileFromJson(*element, file, &error))
                files.push_back(std::move(file));
            else if (!error.empty())
                errors.push_back(std::move(error));
        }
        for (const std::string& error : errors)
            logBridgeError(error);
        logBridgeInformation(line + std::to_string(files.size()) + after);
        // The action is skipped for an empty request array. A non-empty array whose elements are
        // all invalid still calls it, with an empty list.
        if (elements.size() != 0 && !stop)
            ((*downloads).*action)(groupId, files);
        // Success is answered with an empty object.
        return Json::Value(Json::objectValue);
    };
}

Json::Value CQueryHandlerDownloadManager::pauseGroup(const Json::Value& parameters)
{
    onGroup(parameters, "pauseGroup", "Paused group with id: ", &CDownloadManager::pauseGroup);
    return Json::Value();
}

Json::Value CQueryHandlerDownloadManager::resumeGroup(const Json::Value& parameters)
{
    onGroup(parameters, "resumeGroup", "Resumed group with id: ", &CDownloadManager::resumeGroup);
    return Json::Value();
}

Json::Value CQueryHandlerDownloadManager::cancelGroup(const Json::Value& parameters)
{
    onGroup(parameters, "cancelGroup", "Canceled group with id: ", &CDownloadManager::cancelGroup);
    return Json::Value();
}

void CQueryHandlerDownloadManager::groupStateSent(const CDownloadManager::GroupState& state)
{
    // emplace fails for an id already seen, so a group's folder is opened at most once, and only
    // once the group has finished.
    if (!isFinished(state) || !m_shownGroups.emplace(state.id, state.bucketId).second)
        return;
    // Turning auto-open off affects only auto-download groups; other finished groups still open
    // their folder.
    if (!m_options.autoOpenAfterDownload && isAutoDownloadGroup(state)) {
        logBridgeInformation(
            "Not opening folder in explorer after download completion due to corresponding option set");
        return;
    }
    std::string folder;
    wideToUtf8(state.downloadPath, folder);
    const std::unique_ptr<IOsFileExplorer> explorer =
        m_desktop.createFileExplorer ? m_desktop.createFileExplorer() : nullptr;
    if (explorer && !explorer->showInFolder(folder))
        logBridgeError(function("groupStateSent") + ": could not show " + printableForLog(folder));
}

} // namespace ferrovan
