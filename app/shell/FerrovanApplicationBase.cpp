#include "shell/FerrovanApplicationBase.h"

#include "FvTransfersInitializer.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "shell/AlertDialog.h"
#include "shell/AppBundleInfo.h"
#include "shell/AppEnvironment.h"
#include "shell/AppExitFlags.h"
#include "shell/AppExitFlagsHandler.h"
#include "shell/AppGlobalObjects.h"
#include "shell/AppRuntime.h"
#include "shell/AppSettings.h"
#include "shell/BrowserSettings.h"
#include "shell/CommandLineCommandsHandler.h"
#include "shell/ExceptionText.h"
#include "shell/FerrovanLogger.h"
#include "shell/PathComponents.h"
#include "shell/PlatformServices.h"
#include "shell/TransfersConfiguration.h"
#include "shell/WebDataMigration.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <utility>

namespace ferrovan {

namespace {

constexpr const char* kRun = "ferrovan::FerrovanApplicationBase::run: ";
constexpr const char* kExitingBanner = "******************* Exiting Ferrovan *******************";

void logRun(Poco::Message::Priority priority, const std::string& text)
{
    logLine(CFerrovanLogger::getInstance(), priority, kRun + text);
}

// A start that ends names its reason on stderr too: whoever started it from a terminal or a
// service sees why without looking for the log.
void logStartFailure(const std::string& text)
{
    logRun(Poco::Message::PRIO_ERROR, text);
    std::cerr << "Ferrovan: " << text << std::endl;
}

} // namespace

FerrovanApplicationBase::FerrovanApplicationBase(const CommandLineArguments& arguments, std::string executablePath)
    : m_arguments(arguments), m_executablePath(std::move(executablePath))
{
}

FerrovanApplicationBase::~FerrovanApplicationBase() = default;

void FerrovanApplicationBase::closeApplication()
{
    if (m_runtime)
        m_runtime->quit();
}

std::unique_ptr<IAppBundleInfo> FerrovanApplicationBase::createBundleInfo()
{
    return createAppBundleInfo();
}

int FerrovanApplicationBase::run()
{
    m_bundleInfo = Poco::SharedPtr<IAppBundleInfo>(createBundleInfo().release());
    m_environment = new AppEnvironment(m_bundleInfo, m_executablePath, m_arguments.stringOptions);
    // Without an absolute data folder every path would be relative to the working folder, and a
    // reset command would delete files there.
    if (m_environment->getAppDataDirectory().empty())
        return endWithoutDataFolder();
    configureTransfers(*m_environment);
    const AppGlobalObjects globals{m_environment, fv_transfers::CFvTransfersGlobalConfig::getInstance(),
                                   &m_delayedLogger};
    const int exitCode = startAndRun(globals);
    actOnExitFlags(globals);
    CFerrovanLogger::destroyInstance();
    m_runtime.reset();
    return exitCode;
}

int FerrovanApplicationBase::startAndRun(const AppGlobalObjects& globals)
{
    CommandLineCommandsHandler commands(m_arguments, globals);
    commands.waitForPreviousProcess();
    if (!acquireInstanceGuard())
        return handOver();
    commands.runCommands();

    const int logError = CFerrovanLogger::setLogFilePath(m_environment->getAppLogFilePath());
    replayDelayedMessages(m_delayedLogger, CFerrovanLogger::getInstance());
    afterCommandLineCommands();

    logRun(Poco::Message::PRIO_INFORMATION, "******************* Starting Ferrovan *******************");
    if (m_environment->isTestMode())
        logRun(Poco::Message::PRIO_INFORMATION, "Test mode is on (FV_TEST_MODE=1)");
    logRun(Poco::Message::PRIO_INFORMATION, "Initializing fv-transfers!");
    const fv_transfers::dt_error started = fv_transfers::CFvTransfersInitializer::initializeWithResult();
    if (started == fv_transfers::dt_app_folder_in_use)
        return endWithDataFolderInUse();
    if (started != fv_transfers::dt_success)
        logRun(Poco::Message::PRIO_ERROR, "Failed to initialize fv-transfers!");
    // With the log or the database the run keeps something or can say why it does not; with
    // neither, its window could transfer nothing and nobody would learn why.
    const fv_transfers::DatabaseAccess database = fv_transfers::CFvTransfersInitializer::openDatabase();
    if (database == fv_transfers::DatabaseAccess::none && logError != 0)
        return endWithUnusableDataFolder(logError);
    if (database == fv_transfers::DatabaseAccess::readOnly)
        noteReadOnlyDataFolder();

    m_settings = new AppSettings(m_environment->getSettingsFilePath());
    m_exitFlags = new AppExitFlags();
    createMenuController();
    createCefApp();
    WebDataMigration(*m_environment, CFerrovanLogger::getInstance()).run();
    keepCacheFoldersPrivate();
    const int exitCode = runToolkit();

    logRun(Poco::Message::PRIO_INFORMATION, kExitingBanner);
    fv_transfers::CFvTransfersInitializer::unitialize();
    return exitCode;
}

void FerrovanApplicationBase::showStartMessage(const std::string&, int) {}

void FerrovanApplicationBase::showRunNotice(const std::string&, int) {}

int FerrovanApplicationBase::handOver()
{
    const int exitCode = handOverToRunningInstance();
    for (const Poco::Message& message : m_delayedLogger.getMessages()) {
        if (!isParserWarning(message.getText()))
            std::cerr << message.getText() << std::endl;
    }
    return exitCode;
}

// Those went to stderr as the command line was read.
bool FerrovanApplicationBase::isParserWarning(const std::string& line) const
{
    return std::any_of(m_arguments.warnings.begin(), m_arguments.warnings.end(), [&line](const std::string& warning) {
        return line.size() >= warning.size() &&
               line.compare(line.size() - warning.size(), warning.size(), warning) == 0;
    });
}

// A window would open that cannot transfer: the other process runs the user's transfers.
int FerrovanApplicationBase::endWithDataFolderInUse()
{
    const std::string text = "Another Ferrovan process is using the data folder " +
                             withoutTrailingSlash(m_environment->getAppDataDirectory()) +
                             ". Close it, then start Ferrovan again.";
    return endStartAfterTheLog("Failed to initialize fv-transfers: " + text, text);
}

int FerrovanApplicationBase::endWithoutDataFolder()
{
    const LocalAppDataFolder& folder = m_environment->getAppDataFolder();
    if (folder.path.empty() && folder.error == 0)
        return endStart("Ferrovan has no folder for its data: neither XDG_DATA_HOME nor HOME names an absolute "
                        "folder. Set one of them, then start Ferrovan again.");
    return endStart(unusableDataFolderText(folder.path, folder.error));
}

// A window would open that can neither transfer nor say why in its log.
int FerrovanApplicationBase::endWithUnusableDataFolder(int error)
{
    const std::string text = unusableDataFolderText(m_environment->getAppDataDirectory(), error);
    return endStartAfterTheLog(text, text);
}

int FerrovanApplicationBase::endStartAfterTheLog(const std::string& logText, const std::string& text)
{
    logRun(Poco::Message::PRIO_ERROR, logText);
    const int exitCode = endStart(text);
    logRun(Poco::Message::PRIO_INFORMATION, kExitingBanner);
    return exitCode;
}

int FerrovanApplicationBase::endStart(const std::string& text)
{
    // Nothing may need an orderly end while the box stands: a stop ends the process then.
    fv_transfers::CFvTransfersInitializer::unitialize();
    std::cerr << text << std::endl;
    showStartMessage(text, kErrorAlert);
    return kExitNoDataFolder;
}

std::string FerrovanApplicationBase::unusableDataFolderText(const std::string& folder, int error)
{
    return "Ferrovan cannot use its data folder " + withoutTrailingSlash(folder) + ": " + std::strerror(error) +
           ". Make it a folder you can write to, or point XDG_DATA_HOME to one, then start Ferrovan again.";
}

// Transfers restored from the database are shown, but none of what happens to them is kept: the
// user should know before trusting this run with a transfer.
void FerrovanApplicationBase::noteReadOnlyDataFolder()
{
    m_runNotice = "Ferrovan's data folder " + withoutTrailingSlash(m_environment->getAppDataDirectory()) +
                  " is read-only: transfers are shown, but nothing is saved this run.";
    logRun(Poco::Message::PRIO_WARNING, m_runNotice);
    std::cerr << m_runNotice << std::endl;
}

// The web application's cached answers are the user's alone, as the data folder is: both cache
// folders are 0700 before the web context writes into them, those an older version left too.
void FerrovanApplicationBase::keepCacheFoldersPrivate()
{
    for (const std::string& folder : {m_environment->getCacheDirectory(), m_environment->getWebCacheDirectory()}) {
        if (folder.empty())
            continue;
        const int error = makePrivateDirectory(folder);
        if (error != 0)
            logRun(Poco::Message::PRIO_WARNING,
                   "Cannot keep the cache folder " + folder + " to this user alone: " + std::strerror(error));
    }
}

int FerrovanApplicationBase::runToolkit()
{
    m_runtime = createRuntime();
    const int helperExit = m_runtime->executeProcess();
    if (helperExit >= 0)
        return helperExit;
    int exitCode = 0;
    if (m_runtime->initialize(fillBrowserSettings(*m_environment))) {
        if (beforeMessageLoop()) {
            if (!m_runNotice.empty())
                showRunNotice(m_runNotice, kWarningAlert);
            m_runtime->runMessageLoop();
        } else {
            logStartFailure("Unable to create the main window");
            exitCode = kExitNoMainWindow;
        }
        afterMessageLoop();
    } else {
        // Nothing of the toolkit may be touched now; the shutdown half still runs.
        logStartFailure("Unable to start the user interface (is there a display?)");
        exitCode = kExitNoDisplay;
    }
    m_runtime->shutdown();
    return exitCode;
}

void FerrovanApplicationBase::actOnExitFlags(const AppGlobalObjects& globals)
{
    // Before the log ends, so that a failed restart is written down.
    if (!m_exitFlags)
        return;
    try {
        AppExitFlagsHandler(CFerrovanLogger::getInstance(), m_arguments.setupOptions)
            .handleFlags(*m_exitFlags, globals);
    } catch (const std::exception& e) {
        logRun(Poco::Message::PRIO_ERROR, "Exception caught when handling exit flags: " + exceptionText(e));
    } catch (...) {
        logRun(Poco::Message::PRIO_ERROR, "Unknown exception caught when handling exit flags");
    }
}

} // namespace ferrovan
