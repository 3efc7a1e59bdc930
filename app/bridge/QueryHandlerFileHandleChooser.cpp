#include "bridge/QueryHandlerFileHandleChooser.h"

#include "bridge/BridgeLog.h"
#include "bridge/BridgeRequestRefused.h"
#include "bridge/ChooserSlot.h"
#include "bridge/FileEntryJson.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/UserGrantedPaths.h"
#include "shell/AlertDialog.h"
#include "shell/FileChooseDialog.h"
#include "shell/FilePermissionsRetriever.h"
#include "shell/FileUrl.h"
#include "shell/FolderChooseDialog.h"
#include "shell/LogText.h"
#include "shell/PathComponents.h"

#include <json/writer.h>

#include <system_error>
#include <utility>

namespace ferrovan {

namespace {

constexpr const char* kSelectFiles = "ferrovan::CQueryHandlerFileHandleChooser::selectFiles";
constexpr const char* kSelectFolder = "ferrovan::CQueryHandlerFileHandleChooser::selectFolder";
// What the page is told when it asks for a chooser while one is open; the user's Cancel is null.
constexpr const char* kChooserOpen = "A chooser is already open";

std::string compactJson(const Json::Value& value)
{
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    return Json::writeString(builder, value);
}

Json::Value textOrNull(const std::string& text)
{
    return text.empty() ? Json::Value() : Json::Value(text);
}

} // namespace

struct CQueryHandlerFileHandleChooser::ReadyListing {
    // False when the listing failed: nothing is granted and its query is answered as cancelled.
    bool done = false;
    std::string text;
    UserGrantedPaths::Batch grants;
};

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
    registerDeferredMethod("selectFolder", &CQueryHandlerFileHandleChooser::selectFolder);
    registerDeferredMethod("handleDrop", &CQueryHandlerFileHandleChooser::handleDrop);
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
        throw CBridgeRequestRefused(kChooserOpen);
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

void CQueryHandlerFileHandleChooser::selectFolder(const Json::Value& parameters, Answer answer)
{
    const Json::Value& request = parameterObject(parameters, kSelectFolder);
    const ChooserSlot slot(m_mainWindow);
    if (!slot.held())
        throw CBridgeRequestRefused(kChooserOpen);
    const std::unique_ptr<IFolderChooseDialog> chooser =
        m_desktop.createFolderChooser ? m_desktop.createFolderChooser(m_mainWindow) : nullptr;
    if (!chooser)
        return answer(replyText(Json::Value()));
    chooser->setTitle("Choose folder");
    std::vector<std::string> urls;
    std::string folder;
    if (!chooseReadable(*chooser, urls) || urls.empty() || !fileUrlToPath(urls.front(), folder))
        return answer(replyText(Json::Value()));
    logBridgeInformation(std::string(kSelectFolder) +
                         ": user selected the following folder: " + printableForLog(urls.front()));

    Json::Value reply(Json::objectValue);
    reply["directoryPath"] = folder;
    const std::string name = lastPathComponent(folder);
    reply["directoryName"] = textOrNull(name);
    reply["summary"] = textOrNull(name);
    const auto logged = [](const Json::Value& done) {
        logBridgeInformation(std::string(kSelectFolder) + ": json: " + printableForLog(compactJson(done)));
    };
    const Json::Value returnFiles = request.get("returnFiles", Json::Value());
    if (returnFiles.isBool() && !returnFiles.asBool()) {
        logBridgeInformation(std::string(kSelectFolder) +
                             ": files array is not returned, since returnFiles param is set");
        logged(reply);
        return answer(replyText(reply));
    }
    // Listed, and its long log line written, on the worker; only what the listing offers is
    // granted, once it is back.
    queueListing(Listing{[folder, reply, logged](const ListingControl& control) {
                             ListedItems listed;
                             listed.reply = reply;
                             listed.reply["files"] = Json::Value(Json::arrayValue);
                             expandFolder(listed.reply["files"], listed.files, folder, folder, control);
                             logged(listed.reply);
                             return listed;
                         },
                         replyText, std::move(answer)});
}

void CQueryHandlerFileHandleChooser::handleDrop(const Json::Value&, Answer answer)
{
    // A drop is handed to the page once.
    std::vector<std::string> items;
    for (const Poco::Path& path : std::exchange(m_droppedPaths, {}))
        items.push_back(path.toString());
    listDrop(std::move(items), replyText, std::move(answer));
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

void CQueryHandlerFileHandleChooser::listDrop(std::vector<std::string> items,
                                              std::function<std::string(Json::Value& reply)> render,
                                              std::function<void(std::string text)> deliver)
{
    if (items.empty()) {
        logBridgeError("FileHandleChooser: handleDrop method called, but no files where previously dragged!");
        Json::Value none;
        return deliver(render(none));
    }
    queueListing(
        Listing{[items = std::move(items)](const ListingControl& control) { return listDroppedItems(items, control); },
                std::move(render), std::move(deliver)});
}

void CQueryHandlerFileHandleChooser::queueListing(Listing listing)
{
    m_listings.push_back(std::move(listing));
    if (!m_lister.busy())
        startNextListing();
}

void CQueryHandlerFileHandleChooser::startNextListing()
{
    while (!m_listings.empty() && !m_lister.busy()) {
        Listing listing = std::move(m_listings.front());
        m_listings.pop_front();
        auto ready = std::make_shared<ReadyListing>();
        try {
            m_lister.start([list = std::move(listing.list), render = std::move(listing.render), ready,
                            entering = m_desktop.listingEnters](const std::atomic<bool>& stop) {
                ListingControl control;
                control.stop = &stop;
                control.entering = entering;
                try {
                    ListedItems listed = list(control);
                    for (const std::string& file : listed.files)
                        ready->grants.add(file);
                    ready->text = render(listed.reply);
                    ready->done = true;
                } catch (const std::exception& e) {
                    logBridgeError("FileHandleChooser: the listing failed: " + printableForLog(e.what()));
                }
            });
        } catch (const std::system_error& e) {
            // Its query, if any, is answered as cancelled as the delivery goes.
            logBridgeError("FileHandleChooser: no thread to list the items on: " + std::string(e.what()));
            continue;
        }
        m_deliver = std::move(listing.deliver);
        m_ready = std::move(ready);
    }
}

void CQueryHandlerFileHandleChooser::listingEnded()
{
    // As a query does: what the page is handed may let go of this handler.
    const Poco::SharedPtr<IQueryHandler> self = QueryHandlerRegistry::getInstance().findByHandler(this);
    const std::function<void(std::string)> deliver = std::move(m_deliver);
    const std::shared_ptr<ReadyListing> ready = std::move(m_ready);
    // The worker built both: the UI thread only takes the grants over and moves the text on.
    if (ready && ready->done) {
        // Granted before the page can name any of them.
        m_grants.grant(std::move(ready->grants));
        if (deliver)
            deliver(std::move(ready->text));
    }
    startNextListing();
}

void CQueryHandlerFileHandleChooser::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    if (!m_browser)
        return;
    logBridgeInformation("The following files have been dropped to app dock icon: " + std::to_string(paths.size()));
    // Handed straight to the page once listed: a drop on the window the page has yet to ask for
    // stays. The whole script is written on the worker; the page reads it as an object, so it is
    // compact.
    const auto script = [complete, defer](Json::Value& listed) {
        if (listed.isNull())
            return std::string();
        listed["complete"] = complete;
        listed["defer"] = defer;
        return "setTimeout(function() { window._fileHandleChooser_handleDropFiles(" + compactJson(listed) + ")}, 0);";
    };
    listDrop(std::vector<std::string>(paths.begin(), paths.end()), script, [this](std::string text) {
        const fvcef::CefRefPtr<fvcef::CefFrame> frame = m_browser ? m_browser->GetMainFrame() : nullptr;
        if (text.empty() || !frame)
            return;
        frame->ExecuteJavaScript(fvcef::CefString(std::move(text)), frame->GetURL(), 0);
    });
}

} // namespace ferrovan
