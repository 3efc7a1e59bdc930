/*
 * Checks the browser settings. makeBrowserSettings turns a data folder, cache folder, log path,
 * user agent and test-mode switch into settings. fillBrowserSettings derives those inputs from
 * XDG_DATA_HOME, XDG_CACHE_HOME, FV_TEST_MODE and the AppEnvironment. Folders come out with
 * exactly one trailing slash and the cookie file sits in the data folder. TLS errors always fail,
 * the web process sandbox is on only outside test mode, and an empty or relative path is refused
 * with std::invalid_argument.
 */
#include "shell/BrowserSettings.h"

#include "app/shell/FixedBundleInfo.h"
#include "app/shell/ScopedVariable.h"
#include "support/fixtures/TestEnvironment.h"

#include "shell/AppEnvironment.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using ferrovan::BrowserSettings;
using ferrovan::makeBrowserSettings;

const std::string kData = "/home/user/.local/share/Ferrovan/WebData";
const std::string kCache = "/home/user/.cache/Ferrovan/WebCache";
const std::string kLog = "/home/user/.local/share/Ferrovan/browser.log";

// The cookies sit with the site data, which a cache cleaner leaves alone; the disposable caches
// in the cache folder.
TEST(BrowserSettings, KeepsCookiesWithTheSiteDataApartFromTheCaches)
{
    // With or without a trailing slash on the input, each folder ends in exactly one, and the
    // cookie file name is joined without doubling it.
    for (const char* separator : {"", "/"}) {
        SCOPED_TRACE(separator);
        const BrowserSettings settings =
            makeBrowserSettings(kData + separator, kCache + separator, kLog, "Ferrovan/4.0.0 (Debian 12)", false);
        EXPECT_EQ(settings.dataDirectory, kData + "/");
        EXPECT_EQ(settings.cookiesFilePath, kData + "/cookies.sqlite");
        EXPECT_EQ(settings.cacheDirectory, kCache + "/");
        EXPECT_EQ(settings.logFilePath, kLog);
        EXPECT_EQ(settings.userAgent, "Ferrovan/4.0.0 (Debian 12)");
    }
}

TEST(BrowserSettings, FailsOnTlsErrorsAndSandboxesWebPagesOutsideTestMode)
{
    struct Case {
        bool testMode;
        bool sandbox;
    };
    // Test mode turns the sandbox off, but never the failure on TLS errors.
    for (const Case& c : {Case{false, true}, Case{true, false}}) {
        SCOPED_TRACE(c.testMode ? "test mode" : "normal");
        const BrowserSettings settings = makeBrowserSettings(kData, kCache, kLog, "ua", c.testMode);
        EXPECT_TRUE(settings.failOnTlsErrors);
        EXPECT_EQ(settings.webProcessSandbox, c.sandbox);
    }
}

// A relative path would put web data or the log in whatever folder the program was started from.
// The program's own settings: its web data and cache folders, log and user agent; test mode read
// from the environment decides the sandbox.
TEST(BrowserSettings, FilledFromTheProgramsEnvironment)
{
    fv_test::TempDir home;
    fv_test::ScopedVariable dataHome("XDG_DATA_HOME", home.file("data").c_str());
    fv_test::ScopedVariable cacheHome("XDG_CACHE_HOME", home.file("cache").c_str());
    // The second pass gives FV_TEST_MODE a null value instead of "1", and that must bring the
    // sandbox back.
    for (const char* testMode : {"1", static_cast<const char*>(nullptr)}) {
        SCOPED_TRACE(testMode ? "test mode" : "normal");
        fv_test::ScopedVariable mode("FV_TEST_MODE", testMode);
        const ferrovan::AppEnvironment environment(new fv_test::FixedBundleInfo(), "/opt/ferrovan/bin/Ferrovan", {});
        const BrowserSettings settings = ferrovan::fillBrowserSettings(environment);
        // The application's folder names are appended under each XDG base folder taken from the
        // environment.
        EXPECT_EQ(settings.dataDirectory, home.file("data") + "/Ferrovan/WebData/");
        EXPECT_EQ(settings.cacheDirectory, home.file("cache") + "/Ferrovan/WebCache/");
        EXPECT_EQ(settings.logFilePath, environment.getCefLogFilePath());
        EXPECT_EQ(settings.userAgent, environment.getUserAgent());
        EXPECT_EQ(settings.webProcessSandbox, testMode == nullptr);
    }
}

TEST(BrowserSettings, RefusesPathsThatAreNotAbsolute)
{
    struct Case {
        const char* name;
        std::string data;
        std::string cache;
        std::string log;
    };
    // Each row breaks only one of the three paths, making it empty or relative while the other two
    // stay valid, so each throw comes from that one path.
    const Case cases[] = {
        {"empty data folder", "", kCache, kLog}, {"relative data folder", "WebData", kCache, kLog},
        {"empty cache folder", kData, "", kLog}, {"relative cache folder", kData, "WebCache", kLog},
        {"empty log path", kData, kCache, ""},   {"relative log path", kData, kCache, "browser.log"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(makeBrowserSettings(c.data, c.cache, c.log, "ua", false), std::invalid_argument);
    }
}

} // namespace
