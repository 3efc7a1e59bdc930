#include "shell/linux/OsFileExplorerLinux.h"

#include "shell/FerrovanLogger.h"
#include "shell/FileUrl.h"
#include "shell/LogFloodGate.h"
#include "shell/LogText.h"
#include "shell/PathComponents.h"
#include "shell/WebUrl.h"
#include "shell/linux/SessionBusLinux.h"

#include <gio/gio.h>

#include <memory>

#include <sys/stat.h>

namespace ferrovan {

namespace {

const char* const kFileManagerName = "org.freedesktop.FileManager1";
const char* const kFileManagerPath = "/org/freedesktop/FileManager1";
const char* const kShowInFolder = "ferrovan::OsFileExplorerLinux::showInFolder";

// What the page asks to open, it may ask for thousands of times: through the page's flood gate.
void logError(const std::string& function, const std::string& text)
{
    logPageLine(Poco::Message::PRIO_ERROR, "ferrovan::OsFileExplorerLinux::" + function + ": " + text);
}

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct VariantDeleter {
    void operator()(GVariant* variant) const { g_variant_unref(variant); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantDeleter>;

bool launchDefaultHandler(const std::string& function, const std::string& uri)
{
    GError* rawError = nullptr;
    if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &rawError))
        return true;
    const ErrorPtr error(rawError);
    logError(function, "no handler could open " + urlForLog(uri) + ": " + (error ? error->message : "unknown error"));
    return false;
}

// An item the file manager was asked to show: its method, and the folder its default handler opens
// when no file manager answers.
struct ShowRequest {
    std::string method;
    std::string folderUri;
};

// On the UI thread's context, whenever the file manager answers or the bus gives up on it.
void fileManagerAnswered(GObject* source, GAsyncResult* result, gpointer data)
{
    const std::unique_ptr<ShowRequest> request(static_cast<ShowRequest*>(data));
    GError* rawError = nullptr;
    const VariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &rawError));
    if (reply)
        return;
    const ErrorPtr error(rawError);
    logLine(CFerrovanLogger::getInstance(), Poco::Message::PRIO_WARNING,
            std::string(kShowInFolder) + ": the file manager did not answer " + request->method + ": " +
                (error ? error->message : "unknown error"));
    launchDefaultHandler("showInFolder", request->folderUri);
}

// Asks the session's file manager to show the item, and returns at once: its answer comes later,
// with no time limit of ours (one the bus starts first may take long); false when there is no bus.
bool askFileManager(std::unique_ptr<ShowRequest> request, const std::string& uri)
{
    const SessionBusPtr bus = connectSessionBus(kShowInFolder);
    if (!bus)
        return false;
    const gchar* uris[] = {uri.c_str(), nullptr};
    const std::string method = request->method;
    g_dbus_connection_call(bus.get(), kFileManagerName, kFileManagerPath, kFileManagerName, method.c_str(),
                           g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, G_MAXINT, nullptr,
                           &fileManagerAnswered, request.release());
    return true;
}

} // namespace

bool OsFileExplorerLinux::showInFolder(const std::string& path)
{
    const std::string item = withoutTrailingSlash(path);
    std::string itemUri;
    struct stat status {};
    if (!pathToFileUrl(item, itemUri) || ::stat(item.c_str(), &status) != 0) {
        logError("showInFolder", "not an existing absolute path: " + printableForLog(path));
        return false;
    }
    const bool isFolder = S_ISDIR(status.st_mode);
    auto request = std::make_unique<ShowRequest>();
    request->method = isFolder ? "ShowFolders" : "ShowItems";
    if (!pathToFileUrl(isFolder ? item : parentPath(item), request->folderUri))
        return false;
    const std::string folderUri = request->folderUri;
    return askFileManager(std::move(request), itemUri) || launchDefaultHandler("showInFolder", folderUri);
}

bool OsFileExplorerLinux::open(const std::string& url)
{
    if (!isWebUrl(url)) {
        logError("open", "refused to open an address that is not http or https with a host: " + urlForLog(url));
        return false;
    }
    return launchDefaultHandler("open", url);
}

bool openWebPage(const std::string& url)
{
    return createOsFileExplorer()->open(url);
}

std::unique_ptr<IOsFileExplorer> createOsFileExplorer()
{
    return std::make_unique<OsFileExplorerLinux>();
}

} // namespace ferrovan
