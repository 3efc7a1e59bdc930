#pragma once

#include "support/fixtures/TestEnvironment.h"
#include "support/gui/MainContextWait.h"
#include "support/service/RestRoutes.h"
#include "support/service/TestService.h"

#include "browser/FerrovanCefApp.h"
#include "host/linux/CefBrowserLinux.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <Poco/Path.h>
#include <Poco/URI.h>
#include <gtk/gtk.h>
#include <json/writer.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace fv_test {

// The local pages the host shows before and instead of the web application, in the resources
// folder beside `dir`'s "bin/Ferrovan".
inline void writeHostResources(const TempDir& dir)
{
    const std::string resources = dir.file("bin/Resources");
    Poco::File(resources).createDirectories();
    writeFile(resources + "/loading.html", "<!doctype html><title>loading</title><p>Loading");
    writeFile(resources + "/error.html", "<!doctype html><title>error</title><p>No service");
}

// Runs the program's loop until the host ends it; false when it did not end in time. A close
// that ended everything before the loop ran has nothing left to wait for.
inline bool runLoopUntilQuit(FerrovanCefApp& app)
{
    if (app.getClientHandler()->isClosed())
        return true;
    bool expired = false;
    const guint deadline = g_timeout_add_seconds(
        60,
        [](gpointer flag) -> gboolean {
            *static_cast<bool*>(flag) = true;
            gtk_main_quit();
            return G_SOURCE_REMOVE;
        },
        &expired);
    gtk_main();
    if (!expired)
        g_source_remove(deadline);
    return !expired;
}

// The view of the app's one browser; null before it has one.
inline WebKitWebView* webViewOf(FerrovanCefApp& app)
{
    auto* browser = dynamic_cast<ferrovan::CefBrowserLinux*>(app.getClientHandler()->getBrowser().get());
    return browser != nullptr ? browser->getWebView() : nullptr;
}

// Runs `script` in the page as the program's own scripts run, its result ignored.
inline void runPageScript(FerrovanCefApp& app, const std::string& script)
{
    webkit_web_view_evaluate_javascript(webViewOf(app), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

// `value` as one value of a page address's query.
inline std::string queryText(const std::string& value)
{
    std::string encoded;
    Poco::URI::encode(value, "!#$&'()*+,/:;=?[]\"{}%", encoded);
    return encoded;
}

// Runs the loop until the test page reported the end of scenario `name` `times` times; false when
// it failed or did not end in time.
inline bool awaitPageScenario(const TestService& service, const std::string& name, std::size_t times = 1)
{
    const auto ended = [&](const char* call) {
        std::size_t count = 0;
        for (const Json::Value& report : service.pageReports(call))
            if (report["args"][0].asString() == name)
                ++count;
        return count;
    };
    runMainContextUntil([&] { return ended("scenario-done") >= times || ended("scenario-failed") > 0; },
                        std::chrono::seconds(60));
    return ended("scenario-done") >= times && ended("scenario-failed") == 0;
}

// A file of a bucket the page downloads.
struct SeededFile {
    std::string id;
    std::string name;
    std::string content;
    std::uint64_t modified = ServiceFile().modified;
};

// A downloadable bucket `bucket` with these files, as its list gives them.
inline void seedDownloadBucket(TestService& service, RestRoutes& rest, const std::string& bucket,
                               const std::string& token, const std::vector<SeededFile>& files)
{
    rest.addBucket(bucket, token);
    for (const SeededFile& file : files) {
        service.model().objects().put(RestRoutes::fileKey(bucket, file.id), file.content);
        rest.addFile(bucket, file.id, file.content.size(), "COMPLETED");
        service.model().withState([&](ServiceState& state) {
            state.files[file.id].name = file.name;
            state.files[file.id].modified = file.modified;
        });
    }
}

// The test page's query that downloads bucket "B1" into `folder` as the group `summary`.
inline std::string bucketDownloadQuery(const std::string& user, const std::string& password, const std::string& token,
                                       const std::string& folder, const std::string& summary)
{
    return "user=" + queryText(user) + "&password=" + queryText(password) + "&bucket=B1&token=" + queryText(token) +
           "&summary=" + queryText(summary) + "&downloadPath=" + queryText(folder);
}

// The test page's failure reports (failed queries and scenarios, missing bridges), one JSON
// line each, for a failed assertion to show.
inline std::string pageFailures(const TestService& service)
{
    Json::StreamWriterBuilder compact;
    compact["indentation"] = "";
    std::string text;
    for (const char* call : {"failure", "scenario-failed", "bridge-missing"})
        for (const Json::Value& report : service.pageReports(call))
            text += Json::writeString(compact, report) + "\n";
    return text;
}

inline int occurrences(const std::string& text, const std::string& part)
{
    int count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// What every log file under `folder` holds, one after another.
inline std::string allLogs(const std::string& folder)
{
    std::string text;
    for (Poco::DirectoryIterator it(folder), end; it != end; ++it) {
        if (it->isDirectory())
            text += allLogs(it->path());
        else if (Poco::Path(it->path()).getExtension() == "log")
            text += readFile(it->path());
    }
    return text;
}

} // namespace fv_test
