// The file manager's "Send" and "Share" as the user meets them: the built plug-in, loaded as the
// file manager loads it, starts the real program through the session bus, and the files reach
// the web application's page once, with the route the item names.
#include "app/shell/FerrovanProgram.h"
#include "support/FakeFileInfo.h"
#include "support/NautilusModuleLoader.h"
#include "support/fixtures/Watchdog.h"
#include "support/gui/MainContextWait.h"

#include <Poco/DirectoryIterator.h>
#include <Poco/File.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

using namespace fv_test;
using namespace std::chrono_literals;

namespace {

const char* const kActivated = "CHandoffServiceLinux::onMethodCall: ActivateApp";
const char* const kDropCall = "_fileHandleChooser_handleDropFiles";
constexpr auto kDeadline = std::chrono::seconds(60);

// The process that owns the program's bus name; 0 when none does.
pid_t busOwner()
{
    g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (bus == nullptr)
        return 0;
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetConnectionUnixProcessID",
        g_variant_new("(s)", FV_APP_ID), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    guint32 pid = 0;
    if (reply != nullptr)
        g_variant_get(reply, "(u)", &pid);
    return static_cast<pid_t>(pid);
}

// The children of `parent` whose command name starts with `name`.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name)
{
    std::vector<pid_t> found;
    for (Poco::DirectoryIterator it(std::string("/proc")), end; it != end; ++it) {
        if (it.name().find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(it.path().toString() + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // "pid (comm) state ppid ...": the name may hold blanks and parentheses.
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        const std::string comm = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        std::string state;
        pid_t ppid = 0;
        rest >> state >> ppid;
        if (ppid == parent && comm.rfind(name, 0) == 0)
            found.push_back(static_cast<pid_t>(std::stoi(it.name())));
    }
    return found;
}

class OstrelHandOffProgramTest : public FerrovanProgram {
protected:
    void SetUp() override
    {
        const auto& objects = NautilusModuleLoader::load(FV_OSTREL_MODULE).objects();
        ASSERT_EQ(objects.size(), 1u);
        ASSERT_TRUE(NAUTILUS_IS_MENU_PROVIDER(objects[0]));
        m_provider = NAUTILUS_MENU_PROVIDER(objects[0]);

        // The session's bus watches the service folders under its data folder and finds the
        // program here, as an install puts it, with the test's addresses and data folder.
        const char* busDataHome = g_getenv("XDG_DATA_HOME");
        ASSERT_NE(busDataHome, nullptr);
        const std::string services = std::string(busDataHome) + "/dbus-1/services";
        ASSERT_EQ(g_mkdir_with_parents(services.c_str(), 0700), 0);
        m_serviceFile = services + "/" FV_APP_ID ".service";
        writeFile(m_serviceFile,
                  "[D-BUS Service]\nName=" FV_APP_ID "\nExec=/usr/bin/env FV_TEST_MODE=1 XDG_DATA_HOME=" + dataHome() +
                      " " FV_PROGRAM " --app-url " + m_service.baseUrl() + " --rest-endpoint-url " +
                      m_service.baseUrl() + "\n");

        for (const char* name : {"a b.txt", "\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E.bin", "plain.txt"}) {
            const std::string path = m_files.path() + "/" + name;
            writeFile(path, std::string("bytes of ") + name);
            m_paths.push_back(path);
        }
    }

    void TearDown() override
    {
        nautilus_menu_item_list_free(m_items);
        std::remove(m_serviceFile.c_str());
        // The bus-started program is no child of this process: end it by its id.
        if (const pid_t owner = busOwner(); owner > 0)
            ::kill(owner, SIGKILL);
    }

    // Activates the item at `index` ("Send" 0, "Share" 1) for `paths`, running this thread's
    // context so the plug-in's bus call goes out.
    void activate(std::size_t index, const std::vector<std::string>& paths)
    {
        GList* files = nullptr;
        for (const auto& path : paths) {
            g_autofree char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
            files = g_list_append(files, newFakeFileInfo(uri, false));
        }
        GList* items = nautilus_menu_provider_get_file_items(m_provider, files);
        nautilus_file_info_list_free(files);
        ASSERT_EQ(g_list_length(items), 2u);
        nautilus_menu_item_activate(NAUTILUS_MENU_ITEM(g_list_nth_data(items, static_cast<guint>(index))));
        m_items = g_list_concat(m_items, items);
        runMainContextUntil([] { return false; }, 200ms);
    }

    std::vector<Json::Value> reportsOf(const std::string& call) const
    {
        std::vector<Json::Value> reports;
        for (const Json::Value& report : m_service.pageReports())
            if (report["call"].asString() == call)
                reports.push_back(report);
        return reports;
    }

    std::size_t readyCount() const
    {
        std::size_t ready = 0;
        for (const Json::Value& report : reportsOf("reply"))
            if (report["args"][1].asString() == "onAppReady")
                ++ready;
        return ready;
    }

    // Runs this thread's context until the page has had `count` drops.
    bool waitForDrops(std::size_t count)
    {
        return runMainContextUntil([&] { return reportsOf(kDropCall).size() >= count; }, kDeadline);
    }

    Json::Value lastDrop() const { return reportsOf(kDropCall).back()["args"][0]; }

    std::string lastRoute() const
    {
        const auto routes = reportsOf("Backbone.history.navigate");
        return routes.empty() ? std::string() : routes.back()["args"][0].asString();
    }

    static std::multiset<std::string> namesIn(const Json::Value& drop)
    {
        std::multiset<std::string> names;
        for (const Json::Value& entry : drop["files"])
            names.insert(entry["name"].asString());
        return names;
    }

    NautilusMenuProvider* m_provider = nullptr;
    GList* m_items = nullptr;
    std::string m_serviceFile;
    TempDir m_files;
    std::vector<std::string> m_paths;
};

TEST_F(OstrelHandOffProgramTest, SendAndShareStartTheProgramAndReachThePageOnce)
{
    Watchdog watchdog("the file manager's hand-off", 115s);

    // Nothing runs: the bus starts the program for the first "Send".
    ASSERT_EQ(0, busOwner());
    activate(0, m_paths);
    ASSERT_TRUE(waitForDrops(1)) << log();
    Json::Value drop = lastDrop();
    EXPECT_EQ((std::multiset<std::string>{"a b.txt", "\xC3\xA9t\xC3\xA9 \xF0\x9D\x84\x9E.bin", "plain.txt"}),
              namesIn(drop))
        << drop.toStyledString();
    EXPECT_FALSE(drop["complete"].asBool());
    EXPECT_TRUE(drop["defer"].asBool());
    EXPECT_EQ("/message/new", lastRoute());
    const pid_t first = busOwner();
    ASSERT_GT(first, 0);

    activate(1, {m_paths[0]});
    ASSERT_TRUE(waitForDrops(2)) << log();
    drop = lastDrop();
    EXPECT_EQ((std::multiset<std::string>{"a b.txt"}), namesIn(drop));
    EXPECT_TRUE(drop["complete"].asBool());
    EXPECT_EQ("/share/new", lastRoute());

    // A page that loads again is handed nothing again.
    const std::vector<pid_t> pages = childrenNamed(first, "WebKitWebProces");
    ASSERT_FALSE(pages.empty());
    for (const pid_t page : pages)
        ::kill(page, SIGKILL);
    ASSERT_TRUE(runMainContextUntil([&] { return readyCount() >= 2; }, kDeadline)) << log();
    runMainContextUntil([] { return false; }, 1s);
    EXPECT_EQ(2u, reportsOf(kDropCall).size());

    // A plain second start brings the first forward and ends.
    EXPECT_EQ(0, start({})->waitExit(kDeadline));
    EXPECT_EQ(1, countInLog(kActivated));
    EXPECT_EQ(first, busOwner());

    // Once the first is killed, a new start owns the name at once and takes the next "Send".
    ::kill(first, SIGKILL);
    ASSERT_TRUE(runMainContextUntil([] { return busOwner() == 0; }, kDeadline));
    auto third = start({});
    ASSERT_TRUE(runMainContextUntil([&] { return busOwner() == third->pid(); }, kDeadline)) << log();
    activate(0, {m_paths[0]});
    ASSERT_TRUE(waitForDrops(3)) << log();
    drop = lastDrop();
    EXPECT_EQ((std::multiset<std::string>{"a b.txt"}), namesIn(drop));
    EXPECT_EQ(3u, reportsOf(kDropCall).size());
}

} // namespace
