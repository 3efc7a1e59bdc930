/*
 * Chooses and creates the folder a group download is saved into. groupDownloadPath tries three
 * sources in turn: the auto download folder when the request or the options ask for it, a folder
 * the page named if it passes the checks, and finally a folder chooser. The result gets a
 * subfolder named after the request's summary. Every desktop service comes from a DownloadDesktop
 * function, and an empty one makes the step that needs it fail. The chooser runs under the
 * window's ChooserSlot, so a second request made meanwhile is refused rather than stacked.
 */
#include "bridge/DownloadDestination.h"

#include "bridge/BridgeLog.h"
#include "bridge/ChooserSlot.h"
#include "bridge/LocalPath.h"
#include "shell/AlertDialog.h"
#include "shell/ExceptionText.h"
#include "shell/FilePermissionsRetriever.h"
#include "shell/FileUrl.h"
#include "shell/FolderChooseDialog.h"
#include "shell/LogText.h"
#include "shell/OsFileExplorer.h"
#include "shell/StringConversion.h"

#include "core/files/OsSafeFilenames.h"

#include <Poco/File.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace ferrovan {

namespace {

constexpr const char* kAutoDownloadFolderName = "Ferrovan";

bool isFolder(const std::string& path)
{
    std::error_code error;
    return std::filesystem::is_directory(path, error);
}

// The folder itself when it exists, else its nearest existing parent; empty when a level cannot
// be examined.
std::string nearestExisting(const std::string& folder)
{
    // Example: for "/home/u/new/sub" where only "/home/u" exists, the probes are ".../sub", then
    // ".../new", then "/home/u", which is returned.
    std::filesystem::path probe(folder);
    for (;;) {
        std::error_code error;
        const bool exists = std::filesystem::exists(probe, error);
        if (error)
            return {};
        if (exists)
            return probe.string();
        if (!probe.has_relative_path())
            return {};
        // A path with a trailing slash has an empty filename, and its first parent_path only drops
        // that slash, so a second parent_path is needed to go up one level.
        probe = probe.has_filename() ? probe.parent_path() : probe.parent_path().parent_path();
    }
}

} // namespace

DownloadDesktop DownloadDesktop::system()
{
    DownloadDesktop desktop;
    desktop.userDownloadsDirectory = getUserDownloadsDirectory;
    desktop.createFolderChooser = [](INativeUiDataHolder* parent) { return createFolderChooseDialog(parent); };
    desktop.createAlert = createAlertDialog;
    desktop.createPermissionsRetriever = createFilePermissionsRetriever;
    desktop.createFileExplorer = createOsFileExplorer;
    return desktop;
}

DownloadDestination::DownloadDestination(DownloadDesktop desktop, INativeUiDataHolder* parent)
    : m_desktop(std::move(desktop)), m_parent(parent)
{
}

// Returns false only when neither the auto folder nor the page gave a folder and
// askUserForDownloadDirectory found none; an exception from creating the subfolder passes to the
// caller.
bool DownloadDestination::groupDownloadPath(const Json::Value& parameters, const DownloadOptions& options,
                                            std::string& folder, bool& autoDownload)
{
    const std::string summary = parameters.get("summary", "").asString();
    const Json::Value requested = parameters.get("autoDownload", Json::Value());
    std::string chosen;
    // A request's false does not switch the option off.
    if ((requested.isBool() && requested.asBool()) || options.autoDownload) {
        // When the auto folder cannot be had, the page's path and the chooser are tried as if it
        // had not been asked for.
        if (existingAutoDownloadDirectory(options.autoDownloadPath, chosen)) {
            logBridgeInformation("QueryHandlerDownloadManager: auto download directory: " + printableForLog(chosen));
            autoDownload = true;
            folder = createDestination(chosen, summary);
            return true;
        }
        logBridgeError(
            "QueryHandlerDownloadManager: auto download flag is set, but failed to generate auto download dir!");
    }
    const Json::Value path = parameters.get("downloadPath", Json::Value());
    if (path.isString() && !path.asString().empty()) {
        const std::string given = path.asString();
        if (acceptsPageFolder(given)) {
            chosen = given;
            logBridgeInformation("Obtain group download path: " + printableForLog(chosen));
        } else {
            logBridgeError("QueryHandlerDownloadManager: download path refused, the user chooses: " +
                           printableForLog(given));
        }
    }
    // The chooser opens only when neither the auto folder nor the page gave a folder, which
    // includes the case where the page's path was refused.
    if (chosen.empty() && !askUserForDownloadDirectory(chosen)) {
        logBridgeError("QueryHandlerDownloadManager: user has not selected a directory for download!");
        return false;
    }
    autoDownload = false;
    folder = createDestination(chosen, summary);
    return true;
}

bool DownloadDestination::existingAutoDownloadDirectory(const std::string& autoDownloadPath, std::string& folder)
{
    std::string candidate = autoDownloadPath;
    if (candidate.empty() && !defaultAutoDownloadDirectory(candidate))
        return false;
    try {
        // A failure to create is only logged. The isFolder check below decides, so a folder that
        // already exists is accepted.
        Poco::File(candidate).createDirectories();
    } catch (const std::exception& e) {
        logBridgeError("ferrovan::CQueryHandlerDownloadManager::getExistingAutoDownloadDirectory: Exception: " +
                       exceptionText(e));
    }
    if (!isFolder(candidate))
        return false;
    folder = candidate;
    return true;
}

bool DownloadDestination::defaultAutoDownloadDirectory(std::string& folder)
{
    // Example: "/home/u/Downloads" and "/home/u/Downloads/" both give "/home/u/Downloads/"
    // followed by kAutoDownloadFolderName. A relative or missing downloads folder gives nothing.
    const std::string downloads = m_desktop.userDownloadsDirectory ? m_desktop.userDownloadsDirectory() : "";
    if (downloads.empty() || downloads[0] != '/' || !isFolder(downloads))
        return false;
    folder = downloads + (downloads.back() == '/' ? "" : "/") + kAutoDownloadFolderName;
    return true;
}

bool DownloadDestination::askUserForDownloadDirectory(std::string& folder)
{
    // The slot is held until this returns, across every reopening of the chooser and each alert.
    const ChooserSlot slot(m_parent);
    if (!slot.held())
        return false;
    const std::unique_ptr<IFolderChooseDialog> chooser =
        m_desktop.createFolderChooser ? m_desktop.createFolderChooser(m_parent) : nullptr;
    if (!chooser)
        return false;
    chooser->setTitle("Choose a folder");
    const std::unique_ptr<IFilePermissionsRetriever> permissions =
        m_desktop.createPermissionsRetriever ? m_desktop.createPermissionsRetriever() : nullptr;
    if (!permissions)
        return false;
    // Loops until the user picks a writable local folder or cancels. Only the first chosen URL
    // counts.
    for (;;) {
        std::vector<std::string> urls;
        if (!chooser->run(urls) || urls.empty())
            return false;
        std::string path;
        const bool local = fileUrlToPath(urls.front(), path);
        if (local && isWritableFolder(path, *permissions)) {
            folder = path;
            return true;
        }
        // Without an alert factory, the chooser simply reopens with no message.
        if (const std::unique_ptr<IAlertDialog> alert = m_desktop.createAlert ? m_desktop.createAlert() : nullptr)
            alert->show("Ferrovan does not have permissions to write to folder " + (local ? path : urls.front()) +
                            ". Please select another folder.",
                        0, m_parent);
    }
}

bool DownloadDestination::acceptsPageFolder(const std::string& folder)
{
    // Example: "/home/u/new/sub" passes when "/home/u" is a writable folder, though the deeper
    // levels do not exist yet; createDestination makes them later. A relative path, or one with
    // "." or ".." segments, is refused.
    if (normalisedAbsolutePath(folder).empty() || !isValidUtf8(folder))
        return false;
    const std::string existing = nearestExisting(folder);
    const std::unique_ptr<IFilePermissionsRetriever> permissions =
        m_desktop.createPermissionsRetriever ? m_desktop.createPermissionsRetriever() : nullptr;
    return !existing.empty() && permissions && isWritableFolder(existing, *permissions);
}

bool DownloadDestination::isWritableFolder(const std::string& path, IFilePermissionsRetriever& permissions) const
{
    return isFolder(path) && (permissions.getPermissions(path) & IFilePermissionsRetriever::kWritable) != 0;
}

std::string DownloadDestination::createDestination(const std::string& folder, const std::string& summary)
{
    // Example: folder "/d" and summary "Photos" give "/d/Photos". An empty summary gives "/d/",
    // the folder itself. A failure to create throws.
    std::string name = summary;
    fv_transfers::os_safe_filenames::replaceUnsafeChars(name);
    std::string destination = folder;
    if (destination.empty() || destination.back() != '/')
        destination += '/';
    destination += name;
    Poco::File(destination).createDirectories();
    return destination;
}

} // namespace ferrovan
