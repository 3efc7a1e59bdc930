#include "bridge/QueryHandlerFileHandleChooser.h"

#include "bridge/BridgeLog.h"
#include "bridge/ChooserSlot.h"
#include "bridge/FileEntryJson.h"
#include "bridge/UserGrantedPaths.h"
#include "shell/AlertDialog.h"
#include "shell/FileChooseDialog.h"
#include "shell/FilePermissionsRetriever.h"
#include "shell/FileUrl.h"
#include "shell/FolderChooseDialog.h"
#include "shell/LogText.h"
#include "shell/PathComponents.h"

#include <json/writer.h>

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

namespace ferrovan {

namespace {

constexpr const char* kSelectFiles = "ferrovan::CQueryHandlerFileHandleChooser::selectFiles";
constexpr const char* kSelectFolder = "ferrovan::CQueryHandlerFileHandleChooser::selectFolder";

enum class ItemKind { Missing, Folder, File, Other };

ItemKind kindOf(const std::string& path)
{
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error || !std::filesystem::exists(status))
        return ItemKind::Missing;
    if (std::filesystem::is_directory(status))
        return ItemKind::Folder;
    return std::filesystem::is_regular_file(status) ? ItemKind::File : ItemKind::Other;
}

std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

// The page has always received StyledWriter's text; JsonCpp 1.9 merely marks the writer
// deprecated.
std::string styledJson(const Json::Value& value)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return Json::StyledWriter().write(value);
#pragma GCC diagnostic pop
}

Json::Value textOrNull(const std::string& text)
{
    return text.empty() ? Json::Value() : Json::Value(text);
}

// The names a drop suggests for its transfer.
struct DropNames {
    std::string directoryName;
    std::string summary;
    // A summary made of the first item's folder holds only while every item shares that folder.
    bool testSummary = false;
};

DropNames dropNames(const std::vector<std::string>& items, bool severalFolders)
{
    DropNames names;
    if (items.empty())
        return names;
    const std::string& first = items.front();
    const bool folder = kindOf(first) == ItemKind::Folder;
    if (items.size() == 1) {
        names.summary = lastPathComponent(first);
        if (folder)
            names.directoryName = names.summary;
    } else if (!folder || severalFolders) {
        names.summary = containingFolderName(first);
        names.testSummary = true;
    }
    return names;
}

} // namespace

ChooserDesktop ChooserDesktop::system()
{
    ChooserDesktop desktop;
    desktop.createFileChooser = [](INativeUiDataHolder* parent) { return createFileChooseDialog(parent); };
    desktop.createFolderChooser = [](INativeUiDataHolder* parent) { return createFolderChooseDialog(parent); };
    desktop.createAlert = createAlertDialog;
    desktop.createPermissionsRetriever = createFilePermissionsRetriever;
    return desktop;
}

CQueryHandlerFileHandleChooser::CQueryHandlerFileHandleChooser(ChooserDesktop desktop, UserGrantedPaths& grants)
    : m_desktop(std::move(desktop)), m_grants(grants)
{
    registerMethod("selectFiles", &CQueryHandlerFileHandleChooser::selectFiles);
    registerMethod("selectFolder", &CQueryHandlerFileHandleChooser::selectFolder);
    registerMethod("handleDrop", &CQueryHandlerFileHandleChooser::handleDrop);
}

CQueryHandlerFileHandleChooser::CQueryHandlerFileHandleChooser()
    : CQueryHandlerFileHandleChooser(ChooserDesktop::system(), UserGrantedPaths::getInstance())
{
}

void CQueryHandlerFileHandleChooser::setContext(const QueryHandlerContext& context)
{
    m_browser = context.browser;
    m_mainWindow = context.mainWindow;
}

Poco::Any CQueryHandlerFileHandleChooser::getInterface(int id)
{
    if (id == kDragHandlerInterface)
        return static_cast<IDragHandler*>(this);
    return Poco::Any();
}

void CQueryHandlerFileHandleChooser::grant(const std::string& path)
{
    m_grants.grant(path);
}

bool CQueryHandlerFileHandleChooser::chooseReadable(IFsItemChooseDialog& chooser, std::vector<std::string>& urls)
{
    const std::unique_ptr<IFilePermissionsRetriever> permissions =
        m_desktop.createPermissionsRetriever ? m_desktop.createPermissionsRetriever() : nullptr;
    if (!permissions)
        return false;
    for (;;) {
        std::vector<std::string> chosen;
        if (!chooser.run(chosen))
            return false;
        bool refused = false;
        for (const std::string& url : chosen) {
            std::string path;
            const bool local = fileUrlToPath(url, path);
            if (local && (permissions->getPermissions(path) & IFilePermissionsRetriever::kReadable) != 0)
                continue;
            refused = true;
            if (const std::unique_ptr<IAlertDialog> alert = m_desktop.createAlert ? m_desktop.createAlert() : nullptr)
                alert->show("Ferrovan does not have read permissions to " + (local ? path : url) +
                                ". Please select another item.",
                            0, nullptr);
        }
        if (!refused) {
            urls = std::move(chosen);
            return true;
        }
    }
}

Json::Value CQueryHandlerFileHandleChooser::selectFiles(const Json::Value&)
{
    const ChooserSlot slot(m_mainWindow);
    if (!slot.held())
        return Json::Value();
    const std::unique_ptr<IFileChooseDialog> chooser =
        m_desktop.createFileChooser ? m_desktop.createFileChooser(m_mainWindow) : nullptr;
    if (!chooser)
        return Json::Value();
    chooser->setTitle("Choose files");
    std::vector<std::string> urls;
    if (!chooseReadable(*chooser, urls))
        return Json::Value();

    std::vector<std::string> paths(urls.size());
    for (std::size_t i = 0; i < urls.size(); ++i)
        fileUrlToPath(urls[i], paths[i]);
    std::string summary = paths.empty() ? "" : containingFolderName(paths.front());
    logBridgeInformation(std::string(kSelectFiles) + ": User selected the following files: ");
    Json::Value files(Json::arrayValue);
    for (std::size_t i = 0; i < urls.size(); ++i) {
        logBridgeInformation("\t" + printableForLog(urls[i]));
        Json::Value entry;
        if (makeFileJsonFromUrl(entry, urls[i])) {
            files.append(entry);
            grant(paths[i]);
        }
        if (!summary.empty() && containingFolderName(paths[i]) != summary)
            summary.clear();
    }
    if (paths.size() == 1)
        summary = lastPathComponent(paths.front());
    Json::Value reply(Json::objectValue);
    reply["files"] = files;
    reply["summary"] = textOrNull(summary);
    return reply;
}

Json::Value CQueryHandlerFileHandleChooser::selectFolder(const Json::Value& parameters)
{
    const Json::Value& request = parameterObject(parameters, kSelectFolder);
    const ChooserSlot slot(m_mainWindow);
    if (!slot.held())
        return Json::Value();
    const std::unique_ptr<IFolderChooseDialog> chooser =
        m_desktop.createFolderChooser ? m_desktop.createFolderChooser(m_mainWindow) : nullptr;
    if (!chooser)
        return Json::Value();
    chooser->setTitle("Choose folder");
    std::vector<std::string> urls;
    std::string folder;
    if (!chooseReadable(*chooser, urls) || urls.empty() || !fileUrlToPath(urls.front(), folder))
        return Json::Value();
    logBridgeInformation(std::string(kSelectFolder) +
                         ": user selected the following folder: " + printableForLog(urls.front()));

    Json::Value reply(Json::objectValue);
    const Json::Value returnFiles = request.get("returnFiles", Json::Value());
    if (returnFiles.isBool() && !returnFiles.asBool()) {
        logBridgeInformation(std::string(kSelectFolder) +
                             ": files array is not returned, since returnFiles param is set");
    } else {
        Json::Value files(Json::arrayValue);
        expandFolder(files, folder, folder);
        reply["files"] = files;
    }
    reply["directoryPath"] = folder;
    const std::string name = lastPathComponent(folder);
    reply["directoryName"] = textOrNull(name);
    reply["summary"] = textOrNull(name);
    grant(folder);
    logBridgeInformation(std::string(kSelectFolder) + ": json: " + printableForLog(compactJson(reply)));
    return reply;
}

Json::Value CQueryHandlerFileHandleChooser::handleDrop(const Json::Value&)
{
    // A drop is handed to the page once.
    return dropReply(std::exchange(m_droppedPaths, {}));
}

bool CQueryHandlerFileHandleChooser::filesDragged(const DragRecord& record)
{
    return record.kind == DragKind::Files && Poco::AnyCast<std::vector<Poco::Path>>(&record.payload) != nullptr;
}

void CQueryHandlerFileHandleChooser::dragDropped(const DragRecord& record)
{
    // A dropped page fragment leaves the last drop as it was.
    const auto* paths = Poco::AnyCast<std::vector<Poco::Path>>(&record.payload);
    if (record.kind == DragKind::Files && paths != nullptr)
        m_droppedPaths = *paths;
}

Json::Value CQueryHandlerFileHandleChooser::dropReply(const std::vector<Poco::Path>& paths)
{
    if (paths.empty()) {
        logBridgeError("FileHandleChooser: handleDrop method called, but no files where previously dragged!");
        return Json::Value();
    }
    std::vector<std::string> sorted;
    for (const Poco::Path& path : paths)
        sorted.push_back(path.toString());
    // Parents before anything inside them; otherwise in the order dropped.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const std::string& a, const std::string& b) { return pathDepth(a) < pathDepth(b); });

    std::vector<std::string> items;
    int folders = 0;
    for (const std::string& path : sorted) {
        const ItemKind kind = kindOf(path);
        if (kind == ItemKind::Missing) {
            logBridgeError("FileHandleChooser: handleDrop is not able to locate file " + printableForLog(path));
            continue;
        }
        items.push_back(path);
        if (kind == ItemKind::Folder)
            ++folders;
    }
    const bool severalFolders = folders > 1;
    DropNames names = dropNames(items, severalFolders);

    Json::Value files(Json::arrayValue);
    std::vector<std::string> expanded;
    for (const std::string& path : items) {
        const bool nested = std::any_of(expanded.begin(), expanded.end(),
                                        [&](const std::string& folder) { return isInsideFolder(path, folder); });
        // A hidden item is never part of a folder's files, so it is kept even inside one.
        if (nested && !isHiddenPath(path)) {
            logBridgeWarning("Handling files drop: Item " + printableForLog(path) + " is a child of another item.");
            continue;
        }
        const ItemKind kind = kindOf(path);
        if (kind == ItemKind::Folder) {
            expanded.push_back(path);
            expandFolder(files, path, severalFolders ? parentPath(path) : path);
            grant(path);
        } else if (kind == ItemKind::File) {
            Json::Value entry;
            if (makeFileJson(entry, path, "", "")) {
                files.append(entry);
                grant(path);
            }
        } else {
            logBridgeError("handleDrop: file " + printableForLog(path) + " is nor a regular file or a directory");
        }
        if (names.testSummary && !names.summary.empty() && containingFolderName(path) != names.summary)
            names.summary.clear();
    }

    Json::Value reply(Json::objectValue);
    reply["files"] = files;
    if (!names.directoryName.empty())
        reply["directoryName"] = names.directoryName;
    if (!names.summary.empty())
        reply["summary"] = names.summary;
    return reply;
}

void CQueryHandlerFileHandleChooser::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    if (!m_browser)
        return;
    const fvcef::CefRefPtr<fvcef::CefFrame> frame = m_browser->GetMainFrame();
    if (!frame)
        return;
    logBridgeInformation("The following files have been dropped to app dock icon: ");
    for (const std::string& path : paths)
        logBridgeInformation("\t" + printableForLog(path));
    // Handed straight to the page: a drop on the window the page has yet to ask for stays.
    Json::Value reply = dropReply(std::vector<Poco::Path>(paths.begin(), paths.end()));
    if (reply.isNull())
        return;
    reply["complete"] = complete;
    reply["defer"] = defer;
    frame->ExecuteJavaScript("setTimeout(function() { window._fileHandleChooser_handleDropFiles(" + styledJson(reply) +
                                 ")}, 0);",
                             frame->GetURL(), 0);
}

} // namespace ferrovan
