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

#include <algorithm>
#include <atomic>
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

// A hand-over of more files than this reaches the page in several scripts, each run once the page
// has run the one before, so that the page's other work comes between them: one script of a large
// listing held the page's main thread for as long as it took to parse.
constexpr Json::ArrayIndex kEntriesPerScript = 1000;

std::string dropCall(const std::string& listed)
{
    return "window._fileHandleChooser_handleDropFiles(" + listed + ")";
}

// The scripts that hand the page `listed` (the drop reply with its flags): it receives one call
// with the whole object, as from one script, in a later turn of its event loop.
std::vector<std::string> handOverScripts(Json::Value& listed)
{
    Json::Value files(Json::arrayValue);
    files.swap(listed["files"]);
    if (files.size() <= kEntriesPerScript) {
        listed["files"].swap(files);
        return {"setTimeout(function() { " + dropCall(compactJson(listed)) + "}, 0);"};
    }
    // The parts wait in a property of the page's window only this hand-over names.
    static std::atomic<unsigned> handOvers{0};
    const std::string name = "\"_ferrovanHandOver" + std::to_string(++handOvers) + "\"";
    const std::string holder = "window[" + name + "]";
    std::vector<std::string> scripts{"void Object.defineProperty(window, " + name +
                                     ", {value: [], configurable: true});"};
    for (Json::ArrayIndex first = 0; first < files.size(); first += kEntriesPerScript) {
        Json::Value part(Json::arrayValue);
        for (Json::ArrayIndex i = first; i < std::min(files.size(), first + kEntriesPerScript); ++i)
            part.append(std::move(files[i]));
        scripts.push_back("void Array.prototype.push.apply(" + holder + ", " + compactJson(part) + ");");
    }
    listed.removeMember("files");
    // A document that replaced the one the parts went to has no holder, and gets no call.
    scripts.push_back("(function() { var files = " + holder + "; if (!files) return; delete " + holder +
                      "; var listed = " + compactJson(listed) + "; listed.files = files; setTimeout(function() { " +
                      dropCall("listed") + "}, 0); })();");
    return scripts;
}

// A query's listing delivered: its one reply is the answer.
std::function<void(std::vector<std::string>)> answering(CQueryHandlerBase::Answer answer)
{
    return [answer = std::move(answer)](std::vector<std::string> texts) { answer(std::move(texts.front())); };
}

} // namespace

CQueryHandlerFileHandleChooser::Texts CQueryHandlerFileHandleChooser::oneReply(Json::Value& reply)
{
    return {replyText(reply)};
}

struct CQueryHandlerFileHandleChooser::ReadyListing {
    // False when the listing failed: nothing is granted and its query is answered as cancelled.
    bool done = false;
    Texts texts;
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
                         oneReply, answering(std::move(answer))});
}

void CQueryHandlerFileHandleChooser::handleDrop(const Json::Value&, Answer answer)
{
    // A drop is handed to the page once.
    std::vector<std::string> items;
    for (const Poco::Path& path : std::exchange(m_droppedPaths, {}))
        items.push_back(path.toString());
    listDrop(std::move(items), oneReply, answering(std::move(answer)));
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
                                              std::function<Texts(Json::Value& reply)> render,
                                              std::function<void(Texts texts)> deliver)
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
                    ready->texts = render(listed.reply);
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
    const std::function<void(Texts)> deliver = std::move(m_deliver);
    const std::shared_ptr<ReadyListing> ready = std::move(m_ready);
    // The worker built both: the UI thread only takes the grants over and moves the text on.
    if (ready && ready->done) {
        // Granted before the page can name any of them.
        m_grants.grant(std::move(ready->grants));
        if (deliver)
            deliver(std::move(ready->texts));
    }
    startNextListing();
}

void CQueryHandlerFileHandleChooser::filesDropped(const std::list<std::string>& paths, bool complete, bool defer)
{
    if (!m_browser)
        return;
    logBridgeInformation("The following files have been dropped to app dock icon: " + std::to_string(paths.size()));
    // Handed straight to the page once listed: a drop on the window the page has yet to ask for
    // stays. The scripts are written on the worker; the page reads the listing as an object, so
    // it is compact.
    const auto scripts = [complete, defer](Json::Value& listed) {
        if (listed.isNull())
            return Texts();
        listed["complete"] = complete;
        listed["defer"] = defer;
        return handOverScripts(listed);
    };
    listDrop(std::vector<std::string>(paths.begin(), paths.end()), scripts, [this](Texts texts) {
        const fvcef::CefRefPtr<fvcef::CefFrame> frame = m_browser ? m_browser->GetMainFrame() : nullptr;
        if (texts.empty() || !frame)
            return;
        std::vector<fvcef::CefString> turns;
        for (std::string& text : texts)
            turns.emplace_back(std::move(text));
        frame->ExecuteJavaScriptInTurns(std::move(turns), frame->GetURL());
    });
}

} // namespace ferrovan
