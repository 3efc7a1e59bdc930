#pragma once

#include "bridge/IDragHandler.h"
#include "bridge/QueryHandlerBase.h"

#include <Poco/Path.h>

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
    Json::Value selectFiles(const Json::Value& parameters);
    Json::Value selectFolder(const Json::Value& parameters);
    Json::Value handleDrop(const Json::Value& parameters);

    // The chooser, run again after each choice with an item the user may not read; false when
    // it was cancelled or the desktop has no permissions to ask.
    bool chooseReadable(IFsItemChooseDialog& chooser, std::vector<std::string>& urls);
    // `paths` as the page's drop reply; null when there are none.
    Json::Value dropReply(const std::vector<Poco::Path>& paths);
    void grant(const std::string& path);

    ChooserDesktop m_desktop;
    UserGrantedPaths& m_grants;
    // The last drop on the window, until the page asks for it once.
    std::vector<Poco::Path> m_droppedPaths;
    fvcef::CefRefPtr<fvcef::CefBrowser> m_browser;
    INativeUiDataHolder* m_mainWindow = nullptr; // not owned
};

} // namespace ferrovan
