#pragma once

#include "bridge/BridgeWorker.h"
#include "bridge/DropListing.h"
#include "bridge/IDragHandler.h"
#include "bridge/QueryHandlerBase.h"

#include <Poco/Path.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ferrovan {

class IAlertDialog;
class IFilePermissionsRetriever;
class IFileChooseDialog;
class IFolderChooseDialog;
class IFsItemChooseDialog;
class INativeUiDataHolder;
class UserGrantedPaths;

// The desktop as the chooser bridge reaches it. The program uses system(); tests put their own
// parts in place of what needs a person.
struct ChooserDesktop {
    std::function<std::unique_ptr<IFileChooseDialog>(INativeUiDataHolder* parent)> createFileChooser;
    std::function<std::unique_ptr<IFolderChooseDialog>(INativeUiDataHolder* parent)> createFolderChooser;
    std::function<std::unique_ptr<IAlertDialog>()> createAlert;
    std::function<std::unique_ptr<IFilePermissionsRetriever>()> createPermissionsRetriever;
    // Told of each folder a listing enters, on the listing's worker, before it is read, with the
    // listing's stop; empty in the program (a test watches or holds the listing with it).
    std::function<void(const std::string& folder, const std::atomic<bool>& stop)> listingEnters;

    static ChooserDesktop system();
};

// The bridge "fileHandleChooserBridge_IPC": the page has the user pick files or a folder with
// the desktop's choosers, and receives what was dragged onto the window or handed over by the
// shell, each as the file entries of makeFileJson. Whatever reaches the page this way is granted
// for upload. Used on the UI thread only.
class CQueryHandlerFileHandleChooser final : public CQueryHandlerBase, public IDragHandler {
public:
    // `grants` (not owned) must outlive the handler.
    CQueryHandlerFileHandleChooser(ChooserDesktop desktop, UserGrantedPaths& grants);
    // Over the program's desktop and grants.
    CQueryHandlerFileHandleChooser();

    // The browser whose page receives shell drops, and the window the choosers are modal for.
    void setContext(const QueryHandlerContext& context) override;
    Poco::Any getInterface(int id) override;

    bool filesDragged(const DragRecord& record) override;
    void dragDropped(const DragRecord& record) override;
    void filesDropped(const std::list<std::string>& paths, bool complete, bool defer) override;

private:
    // A listing to run on the worker, how its reply becomes the text the page receives (on the
    // worker too: it may be many megabytes), and what to do with that text on the UI thread once
    // the listed files are granted.
    // The texts a listing hands the page: one reply for a query; for a hand-over the scripts the
    // page runs in turn.
    using Texts = std::vector<std::string>;
    struct Listing {
        std::function<ListedItems(const ListingControl& control)> list;
        std::function<Texts(Json::Value& reply)> render;
        std::function<void(Texts texts)> deliver;
    };
    // A query's listing: its one reply. Any thread.
    static Texts oneReply(Json::Value& reply);
    // What a listing's worker hands the UI thread.
    struct ReadyListing;

    Json::Value selectFiles(const Json::Value& parameters);
    void selectFolder(const Json::Value& parameters, Answer answer);
    void handleDrop(const Json::Value& parameters, Answer answer);

    // The chooser, run again after each choice with an item the user may not read; false when
    // it was cancelled or the desktop has no permissions to ask.
    bool chooseReadable(IFsItemChooseDialog& chooser, std::vector<std::string>& urls);
    // Lists `items` as the page's drop reply (null when there are none), renders and delivers it.
    void listDrop(std::vector<std::string> items, std::function<Texts(Json::Value& reply)> render,
                  std::function<void(Texts texts)> deliver);
    void queueListing(Listing listing);
    void startNextListing();
    // UI thread, once the worker's listing has ended.
    void listingEnded();
    void grant(const std::string& path);

    ChooserDesktop m_desktop;
    UserGrantedPaths& m_grants;
    // The last drop on the window, until the page asks for it once.
    std::vector<Poco::Path> m_droppedPaths;
    fvcef::CefRefPtr<fvcef::CefBrowser> m_browser;
    INativeUiDataHolder* m_mainWindow = nullptr; // not owned
    std::deque<Listing> m_listings;              // waiting for the worker
    std::function<void(Texts texts)> m_deliver;
    std::shared_ptr<ReadyListing> m_ready; // the running listing's result
    // Last: it stops and joins the listing before anything the listing's end uses is gone.
    BridgeWorker m_lister{[this] { listingEnded(); }};
};

} // namespace ferrovan
