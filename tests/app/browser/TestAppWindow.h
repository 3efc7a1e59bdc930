#pragma once

#include "app/shell/FixedBundleInfo.h"
#include "support/fixtures/TestEnvironment.h"

#include "browser/FerrovanCefApp.h"
#include "shell/AppEnvironment.h"
#include "shell/AppSettings.h"
#include "shell/BrowserSettings.h"
#include "shell/CommandLineArguments.h"

#include <Poco/File.h>

#include <map>
#include <memory>
#include <string>

namespace fv_test {

// The local pages a window shows before and instead of the web application, beside the program
// in `dir` ("bin/Ferrovan"), and the settings file there.
inline Poco::SharedPtr<ferrovan::AppSettings> prepareAppFolder(const TempDir& dir)
{
    const std::string resources = dir.file("bin/Resources");
    Poco::File(resources).createDirectories();
    writeFile(resources + "/loading.html", "<!doctype html><title>loading</title><p>Loading");
    writeFile(resources + "/error.html", "<!doctype html><title>error</title><p>No service");
    return new ferrovan::AppSettings(dir.file("fv_settings.json"));
}

// The program's application object over the folder prepared above, showing `appUrl` in test mode,
// at `appPath` ("/app?scenario=..."; empty: the bundle's path).
inline std::unique_ptr<FerrovanCefApp> makeTestApp(const TempDir& dir, Poco::SharedPtr<ferrovan::AppSettings> settings,
                                                   const std::string& appUrl, FerrovanCefApp::Options options,
                                                   const std::string& appPath = "")
{
    std::map<int, std::string> arguments{{ferrovan::CommandLineArguments::kAppUrl, appUrl}};
    if (!appPath.empty())
        arguments[ferrovan::CommandLineArguments::kRestPath] = appPath;
    Poco::SharedPtr<ferrovan::AppEnvironment> environment =
        new ferrovan::AppEnvironment(new FixedBundleInfo(), dir.file("bin/Ferrovan"), arguments);
    return std::make_unique<FerrovanCefApp>(environment, settings, nullptr,
                                            ferrovan::makeBrowserSettings(dir.file("data"), dir.file("cache"),
                                                                          dir.file("browser.log"), "FerrovanTest/1.0",
                                                                          true),
                                            std::move(options));
}

} // namespace fv_test
