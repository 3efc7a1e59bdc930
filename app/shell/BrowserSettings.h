#pragma once

#include <string>

namespace ferrovan {

class AppEnvironment;

// How the browser host sets up the embedded browser. What signs the user in lies in one folder
// of the data folder, what may be lost at any time in one of the cache folder.
struct BrowserSettings {
    std::string dataDirectory;   // local storage, databases, service workers
    std::string cacheDirectory;  // HTTP and other disposable caches
    std::string cookiesFilePath; // SQLite, persistent, in the data directory
    std::string userAgent;
    std::string logFilePath;
    // The web application signs in and carries tokens: a certificate error fails the load.
    bool failOnTlsErrors = true;
    bool webProcessSandbox = true;
    // The page inspector in the context menu; for developers only.
    bool developerExtras = false;
    // Every load through this proxy ("http://host:port"); empty: none, whatever the desktop says.
    std::string proxyUrl;
};

// Every path must be absolute, or web data would land in the working folder: throws
// std::invalid_argument otherwise. The web-process sandbox is off, and the developer extras on,
// in test mode only.
BrowserSettings makeBrowserSettings(const std::string& dataFolder, const std::string& cacheFolder,
                                    const std::string& logFilePath, const std::string& userAgent, bool testMode);

// The settings for the program's own folders and user agent, the sandbox off in test mode, and
// the proxy the transfer library chooses for the web application's address: the page and the
// transfers go through the same one.
BrowserSettings fillBrowserSettings(const AppEnvironment& environment);

} // namespace ferrovan
