/*
 * Linux half of the application's run, built on FerrovanApplicationBase. It creates the GTK
 * runtime, takes the single-instance guard and starts the hand-off service, or hands over to an
 * instance already running. beforeMessageLoop builds the updater, the browser host from the
 * factory and the context-menu controller. afterMessageLoop ends them while GTK still runs, the
 * controller first and the updater last. closeApplication, which stop signals also reach through
 * AppRuntimeLinux, goes through the host's main window once there is one.
 */
#include "shell/linux/FerrovanApplicationLinux.h"

#include "shell/AlertDialog.h"
#include "shell/AppController.h"
#include "shell/AppEnvironment.h"
#include "shell/BrowserSettings.h"
#include "shell/FerrovanLogger.h"
#include "shell/InstanceGuard.h"
#include "shell/OstrelController.h"
#include "shell/Updater.h"
#include "shell/linux/AppRuntimeLinux.h"
#include "shell/linux/HandoffServiceLinux.h"
#include "shell/linux/InstanceHandOverLinux.h"
#include "shell/linux/MessageBoxLinux.h"
#include "shell/linux/StopSignalHold.h"

#include "AppConfig.h"
#include "core/config/FvTransfersGlobalConfig.h"

#include <gtk/gtk.h>

#include <iostream>
#include <utility>

namespace ferrovan {

namespace {

const char* const kAnotherSession = "Ferrovan is already running in another session.";

} // namespace

FerrovanApplicationLinux::FerrovanApplicationLinux(const CommandLineArguments& arguments, std::string executablePath,
                                                   BrowserHostFactory browserHost)
    : FerrovanApplicationBase(arguments, std::move(executablePath)), m_browserHostFactory(std::move(browserHost))
{
}

FerrovanApplicationLinux::~FerrovanApplicationLinux() = default;

void FerrovanApplicationLinux::checkForUpdates()
{
    if (m_updater)
        m_updater->checkForUpdatesWithUi();
}

// With a browser host, the close goes through its main window, whose end stops the GTK loop;
// without one, the base class handles it.
void FerrovanApplicationLinux::closeApplication()
{
    if (m_browserHost)
        m_browserHost->closeMainWindow();
    else
        FerrovanApplicationBase::closeApplication();
}

std::unique_ptr<IAppRuntime> FerrovanApplicationLinux::createRuntime()
{
    auto runtime = std::make_unique<AppRuntimeLinux>(*this);
    // Kept without ownership, because beforeMessageLoop reads the settings that initialize stored
    // in the runtime; createRuntime must therefore run before beforeMessageLoop.
    m_gtkRuntime = runtime.get();
    return runtime;
}

bool FerrovanApplicationLinux::acquireInstanceGuard()
{
    m_instanceGuard = createInstanceGuard(environment()->getAppDataDirectory());
    switch (m_instanceGuard->acquire()) {
    // False tells the caller another instance holds the guard, and the hand-off service is then
    // never started.
    case InstanceGuardState::HeldByAnother: return false;
    case InstanceGuardState::Held:
        logGuard(Poco::Message::PRIO_INFORMATION, "Gloabl mutex created successfully!");
        break;
    // An unavailable guard does not stop the start: the program runs unguarded and only logs why.
    case InstanceGuardState::Unavailable:
        // A restart asks for the guard only once its wait for the old process is over.
        logGuard(Poco::Message::PRIO_ERROR,
                 arguments().waitForPid != 0
                     ? "Failed to create global mutex even after command line processing completed."
                     : "Failed to create global mutex, guard against multiple app instances will not work!");
        logGuard(Poco::Message::PRIO_ERROR, m_instanceGuard->getError());
        break;
    }
    m_handOffService = std::make_unique<CHandoffServiceLinux>(m_handOffHub);
    // A failed start is not fatal here; beforeMessageLoop reads m_handOffServed and only logs a
    // warning.
    m_handOffServed = m_handOffService->start(&delayedLogger());
    return true;
}

int FerrovanApplicationLinux::handOverToRunningInstance()
{
    const std::string error = CInstanceHandOverLinux().activateRunningInstance();
    // An empty error means the running instance took the activation, so this process exits with 0.
    if (error.empty())
        return 0;
    logGuard(Poco::Message::PRIO_ERROR, "Failed to reach the running instance: " + error);
    // Written to stderr as well, because the box below is skipped when GTK finds no display.
    std::cerr << kAnotherSession << std::endl;
    showStartMessage(kAnotherSession, kWarningAlert);
    return kExitInstanceUnreachable;
}

void FerrovanApplicationLinux::showStartMessage(const std::string& text, int alertType)
{
    // Runs before AppRuntimeLinux::initialize, so GTK is set up here with the same program name.
    g_set_prgname(FV_APP_ID);
    if (!gtk_init_check(nullptr, nullptr))
        return;
    // Nothing started needs an orderly end: a stop may end the start while the box stands.
    releaseStopSignals();
    createAlertDialog()->show(text, alertType, nullptr);
}

void FerrovanApplicationLinux::showRunNotice(const std::string& text, int alertType)
{
    // Shown only while the host exists, and kept in m_runNotice so the box lives until the next
    // notice or afterMessageLoop.
    if (m_browserHost)
        m_runNotice = showMessageBox(text, alertType, m_browserHost.get());
}

bool FerrovanApplicationLinux::beforeMessageLoop()
{
    // The updater is made before the factory check, so its automatic checks start even when no
    // host can be built.
    m_updater = std::make_unique<Updater>(bundleInfo());
    m_updater->startAutomaticChecks(*settings(), arguments());

    if (!m_browserHostFactory)
        return false;
    BrowserHostContext context;
    context.globals = {environment(), fv_transfers::CFvTransfersGlobalConfig::getInstance(), &delayedLogger()};
    context.settings = settings();
    context.exitFlags = exitFlags();
    context.application = this;
    // m_gtkRuntime comes from createRuntime, so reading it here needs that call to have run first.
    context.browserSettings = m_gtkRuntime->getSettings();
    // A hand-over's activation waits until there is a window to raise.
    context.mainWindowShown = [this] { m_handOffHub.mainWindowShown(); };
    m_browserHost = m_browserHostFactory(context);
    if (!m_browserHost || !m_browserHost->start())
        return false;

    m_ostrelController = std::make_unique<OstrelController>(
        m_handOffHub, new AppController(*m_browserHost, CFerrovanLogger::getInstance()));
    // A failed registration or hand-off service is only warned about; the browser still runs.
    if (!m_ostrelController->registerHandler() || !m_handOffServed)
        logLine(CFerrovanLogger::getInstance(), Poco::Message::PRIO_WARNING,
                "ferrovan::FerrovanApplicationLinux::beforeMessageLoop: Failed to initialize context menu controller, "
                "context menu items may not be working!");
    return true;
}

void FerrovanApplicationLinux::afterMessageLoop()
{
    // Calls that come now wait in the hub; nothing is left to show them.
    m_ostrelController.reset();
    // The notice box was shown over the host's window, so it goes before the host.
    m_runNotice.reset();
    // The window, its browser and the bridges end while the toolkit still runs.
    m_browserHost.reset();
    // Its boxes and its sources belong to the toolkit, which ends next; ending it also stops
    // its schedule and waits for a running check.
    m_updater.reset();
}

// The delayed logger keeps lines in memory until the log file's path is known.
void FerrovanApplicationLinux::logGuard(Poco::Message::Priority priority, const std::string& text)
{
    logLine(&delayedLogger(), priority, "ferrovan::FerrovanApplicationLinux::acquireInstanceGuard: " + text);
}

} // namespace ferrovan
