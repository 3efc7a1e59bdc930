/*
 * Implements the browser on WebKitGTK. create builds a web view inside a GTK window and connects
 * the view's and window's signals to static handlers that get this object as user data; each
 * handler turns its signal into a CefClient call run through guarded. A close goes through
 * CloseBrowser and, once the page agrees, the view's close signal into proceedClose, which asks
 * DoClose and ends in finishClose; the view's destroy signal also leads to finishClose. While the
 * view exists, m_self keeps the object alive. m_pageDialogs lists open alerts, m_drag follows the
 * one drag over the view, and m_loadFailed with m_ownLoadUnderWay carry state from one load event
 * to the next.
 */
#include "host/linux/CefBrowserLinux.h"

#include "host/BrowserLogSink.h"
#include "host/CefTask.h"
#include "host/linux/CefAuthCallbackLinux.h"
#include "host/linux/CefDragDataLinux.h"
#include "host/linux/CefJSDialogCallbackLinux.h"
#include "host/linux/CefProcessMessageLinux.h"
#include "host/linux/ContextMenuFilter.h"
#include "host/linux/WebContextLinux.h"
#include "host/linux/webext/BridgeProtocol.h"
#include "shell/LogText.h"
#include "shell/UiTaskQueue.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ferrovan {

namespace {

// Prefix of the step names given to runLoggingFailure, such as
// ferrovan::CefBrowserLinux::OnLoadEnd.
constexpr const char* kWhere = "ferrovan::CefBrowserLinux";

// Identifiers start at 1 and rise by one per browser, from any thread; IsSame compares nothing
// else.
int nextIdentifier()
{
    static std::atomic<int> last{0};
    return ++last;
}

// Nothing may unwind through WebKit's frames.
void guarded(const char* signal, const std::function<void()>& step)
{
    runLoggingFailure(step, std::string(kWhere) + "::" + signal);
}

// Maps a WebKit or GIO failure to the nearest network error code; any domain or code not listed
// gives ERR_FAILED. Example: a transport error gives ERR_CONNECTION_FAILED (-104).
fvcef::cef_errorcode_t errorCodeOf(const GError* error)
{
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
        case WEBKIT_NETWORK_ERROR_CANCELLED: return fvcef::ERR_ABORTED;
        case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return fvcef::ERR_FILE_NOT_FOUND;
        case WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL: return fvcef::ERR_UNKNOWN_URL_SCHEME;
        case WEBKIT_NETWORK_ERROR_TRANSPORT: return fvcef::ERR_CONNECTION_FAILED;
        default: return fvcef::ERR_FAILED;
        }
    }
    // The navigation was ignored (by the client, or as a download).
    if (error->domain == WEBKIT_POLICY_ERROR)
        return fvcef::ERR_ABORTED;
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_NOT_FOUND)
        return fvcef::ERR_FILE_NOT_FOUND;
    return fvcef::ERR_FAILED;
}

// Only a termination asked for through WebKit's API counts as killed; a reason outside the switch
// falls to abnormal termination.
fvcef::cef_termination_status_t statusOf(WebKitWebProcessTerminationReason reason)
{
    switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return fvcef::TS_PROCESS_CRASHED;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return fvcef::TS_PROCESS_OOM;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return fvcef::TS_PROCESS_WAS_KILLED;
    }
    return fvcef::TS_ABNORMAL_TERMINATION;
}

// The scheme name handed to GetAuthCredentials; a scheme not listed gives an empty string.
const char* schemeName(WebKitAuthenticationScheme scheme)
{
    switch (scheme) {
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_BASIC: return "basic";
    case WEBKIT_AUTHENTICATION_SCHEME_HTTP_DIGEST: return "digest";
    case WEBKIT_AUTHENTICATION_SCHEME_NTLM: return "ntlm";
    case WEBKIT_AUTHENTICATION_SCHEME_NEGOTIATE: return "negotiate";
    default: return "";
    }
}

// WebKit and GLib give null for absent strings; this turns null into an empty string, so building
// a text never reads a null pointer.
std::string text(const char* value)
{
    return value != nullptr ? value : "";
}

// GLib's own names for enumeration and flag values, freed here.
std::string valueName(gchar* name)
{
    std::string result = text(name);
    g_free(name);
    return result;
}

void logLoadFailure(const char* uri, const GError* error)
{
    // Line format: the address, GLib's name of the error domain, the numeric code, then WebKit's
    // message.
    fvcef::writeBrowserLog(Poco::Message::PRIO_WARNING,
                           "Load failed: " + urlForLog(text(uri)) + ": " + text(g_quark_to_string(error->domain)) +
                               " " + std::to_string(error->code) + ": " + urlForLog(text(error->message)));
}

Poco::Message::Priority priorityOf(bridge::ConsoleLevel level)
{
    switch (level) {
    case bridge::ConsoleLevel::Debug: return Poco::Message::PRIO_DEBUG;
    case bridge::ConsoleLevel::Warning: return Poco::Message::PRIO_WARNING;
    case bridge::ConsoleLevel::Error: return Poco::Message::PRIO_ERROR;
    default: return Poco::Message::PRIO_INFORMATION;
    }
}

// The page's console line, when the extension was asked for them.
void logConsoleLine(WebKitUserMessage* message)
{
    bridge::ConsoleMessage line;
    // A message whose parameters do not parse is dropped without a line.
    if (!bridge::fromVariant(webkit_user_message_get_parameters(message), line))
        return;
    fvcef::writeBrowserLog(priorityOf(line.level), "Console: " + printableForLog(line.text) + " (" +
                                                       urlForLog(line.source) + ":" + std::to_string(line.line) + ")");
}

// Each view gets its own settings object built from the context's configuration. An empty user
// agent keeps WebKit's default one.
WebKitSettings* newViewSettings(const BrowserSettings& settings)
{
    WebKitSettings* view = webkit_settings_new();
    if (!settings.userAgent.empty())
        webkit_settings_set_user_agent(view, settings.userAgent.c_str());
    webkit_settings_set_enable_developer_extras(view, settings.developerExtras);
    // Every window the page opens reaches the client, which decides by the user gesture.
    webkit_settings_set_javascript_can_open_windows_automatically(view, TRUE);
    return view;
}

// The single format asked for when a drag offers a file list; its bytes arrive through
// drag-data-received.
constexpr const char* kUriList = "text/uri-list";

// Names of the formats the drag source offers, copied so that each GLib string is freed at once.
std::vector<std::string> targetsOf(GdkDragContext* context)
{
    std::vector<std::string> targets;
    for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
        gchar* name = gdk_atom_name(GDK_POINTER_TO_ATOM(target->data));
        targets.emplace_back(name);
        g_free(name);
    }
    return targets;
}

// Translates GDK's action flags one by one and drops any other action. Example: copy and move
// together give 1 | 16 = 17.
fvcef::cef_drag_operations_mask_t operationsOf(GdkDragContext* context)
{
    const GdkDragAction actions = gdk_drag_context_get_actions(context);
    unsigned mask = fvcef::DRAG_OPERATION_NONE;
    if ((actions & GDK_ACTION_COPY) != 0)
        mask |= fvcef::DRAG_OPERATION_COPY;
    if ((actions & GDK_ACTION_LINK) != 0)
        mask |= fvcef::DRAG_OPERATION_LINK;
    if ((actions & GDK_ACTION_MOVE) != 0)
        mask |= fvcef::DRAG_OPERATION_MOVE;
    return static_cast<fvcef::cef_drag_operations_mask_t>(mask);
}

} // namespace

// Throws std::invalid_argument without a client. The view goes into `box` when one is given,
// otherwise straight into the window.
fvcef::CefRefPtr<CefBrowserLinux> CefBrowserLinux::create(const WebContextLinux& context, GtkWindow* window,
                                                          fvcef::CefRefPtr<fvcef::CefClient> client,
                                                          const std::string& url, GtkBox* box)
{
    if (!client)
        throw std::invalid_argument("A browser needs a client");
    WebKitSettings* settings = newViewSettings(context.config().settings);
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "settings", settings, nullptr));
    // The view holds the settings through its property, so this reference is dropped at once.
    g_object_unref(settings);
    if (box != nullptr)
        gtk_box_pack_start(box, GTK_WIDGET(view), TRUE, TRUE, 0);
    else
        gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));

    // A new object starts at count zero; this pointer takes its first reference.
    fvcef::CefRefPtr<CefBrowserLinux> browser(
        new CefBrowserLinux(view, window, std::move(client), context.config().settings.developerExtras));
    // Holds the browser for as long as its view exists; finishClose lets go of it.
    browser->m_self = browser;
    browser->connectSignals();
    // The client hears of the browser before the first load starts, so OnAfterCreated comes before
    // any load callback.
    guarded("OnAfterCreated", [&] { browser->m_client->OnAfterCreated(browser.get()); });
    if (browser->m_frame)
        browser->m_frame->LoadURL(url);
    return browser;
}

// Only stores state; create makes the view, connects the signals and starts the first load.
CefBrowserLinux::CefBrowserLinux(WebKitWebView* view, GtkWindow* window, fvcef::CefRefPtr<fvcef::CefClient> client,
                                 bool developerExtras)
    : m_view(view), m_window(window), m_client(std::move(client)), m_frame(new CefFrameLinux(view)),
      m_id(nextIdentifier()), m_developerExtras(developerExtras)
{
}

// Drops the reference held on a drag context that is still remembered.
CefBrowserLinux::~CefBrowserLinux()
{
    forgetDrag();
}

// Every handler gets this object as user data. finishClose disconnects them all by that pointer,
// so no handler runs on a closed browser.
void CefBrowserLinux::connectSignals()
{
    g_signal_connect(m_window, "delete-event", G_CALLBACK(onDeleteEvent), this);
    g_signal_connect(m_view, "close", G_CALLBACK(onViewClose), this);
    g_signal_connect(m_view, "destroy", G_CALLBACK(onViewDestroy), this);
    g_signal_connect(m_view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(m_view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(m_view, "load-failed-with-tls-errors", G_CALLBACK(onLoadFailedWithTlsErrors), this);
    g_signal_connect(m_view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(m_view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(m_view, "authenticate", G_CALLBACK(onAuthenticate), this);
    g_signal_connect(m_view, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(m_view, "context-menu", G_CALLBACK(onContextMenu), this);
    g_signal_connect(m_view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
    g_signal_connect(m_view, "user-message-received", G_CALLBACK(onUserMessage), this);
    // Before the view's own drag handling, which these stop for a drag it must not see.
    g_signal_connect(m_view, "drag-motion", G_CALLBACK(onDragMotion), this);
    g_signal_connect(m_view, "drag-leave", G_CALLBACK(onDragLeave), this);
    g_signal_connect(m_view, "drag-drop", G_CALLBACK(onDragDrop), this);
    g_signal_connect(m_view, "drag-data-received", G_CALLBACK(onDragDataReceived), this);
}

// The browser is its own host; the returned pointer adds a reference to this object.
fvcef::CefRefPtr<fvcef::CefBrowserHost> CefBrowserLinux::GetHost()
{
    return this;
}

// The frame object stays after the view is gone, but it is handed out only while the view stands.
fvcef::CefRefPtr<fvcef::CefFrame> CefBrowserLinux::GetMainFrame()
{
    return m_view != nullptr ? m_frame : nullptr;
}

int CefBrowserLinux::GetIdentifier()
{
    return m_id;
}

bool CefBrowserLinux::IsPopup()
{
    return false;
}

bool CefBrowserLinux::IsSame(fvcef::CefRefPtr<fvcef::CefBrowser> that)
{
    // Identity rests on the identifier alone; a null pointer never matches.
    return that && that->GetIdentifier() == m_id;
}

// Does nothing once the browser is closed or closing. Otherwise it closes at once, or asks the
// page through try_close; WebKit emits close when the page agrees, and that leads to proceedClose.
void CefBrowserLinux::CloseBrowser(bool force_close)
{
    if (m_view == nullptr || m_closing)
        return;
    // A page held in its alert cannot run its unload handlers: they would wait for the answer.
    if (force_close || pageDialogOpen()) {
        proceedClose();
        return;
    }
    // Marks a close that waits on the page; onScriptDialog reads it to stop a page that keeps
    // alerting instead of closing.
    m_closeAsked = true;
    webkit_web_view_try_close(m_view);
}

bool CefBrowserLinux::pageDialogOpen() const
{
    return !m_pageDialogs.empty();
}

void CefBrowserLinux::dismissPageDialogs()
{
    // Answered before the view goes: WebKit's dialog must not outlive its view unanswered.
    // A copy: each takes itself off the list as it is answered.
    const std::vector<CefJSDialogCallbackLinux*> open = m_pageDialogs;
    for (CefJSDialogCallbackLinux* dialog : open)
        dialog->Continue(false, "");
}

void* CefBrowserLinux::GetWindowHandle()
{
    // The GTK window, as an opaque pointer; null once the view is gone.
    return m_view != nullptr ? m_window : nullptr;
}

// Reached from a forced close, from the view's close signal, or from a task posted after an alert
// during a close. m_closing turns every later call into a no-op.
void CefBrowserLinux::proceedClose()
{
    if (m_view == nullptr || m_closing)
        return;
    m_closing = true;
    // The client hears of the close first, and closes the dialogs it shows.
    bool clientCloses = false;
    guarded("DoClose", [&] { clientCloses = m_client->DoClose(this); });
    // The client closes the window itself; the view's end then finishes the close.
    if (clientCloses)
        return;
    // Copied because finishClose may drop the last reference to this object; after that call only
    // the local may be used.
    GtkWindow* window = m_window;
    finishClose();
    // Destroying the window also destroys the view, whose destroy handler is already disconnected.
    gtk_widget_destroy(GTK_WIDGET(window));
}

// Runs once: the first call clears m_view, so a later destroy signal or proceedClose returns at
// once.
void CefBrowserLinux::finishClose()
{
    if (m_view == nullptr)
        return;
    // Whatever the client does now, this object stays until the call ends.
    const fvcef::CefRefPtr<CefBrowserLinux> keep = std::move(m_self);
    // Dialogs are answered while the view and its signals still exist. The signals are then cut so
    // nothing else reaches this object. The client hears OnBeforeClose last, when GetMainFrame and
    // GetWindowHandle already return null.
    dismissPageDialogs();
    g_signal_handlers_disconnect_by_data(m_view, this);
    g_signal_handlers_disconnect_by_data(m_window, this);
    m_view = nullptr;
    forgetDrag();
    m_frame->detach();
    guarded("OnBeforeClose", [&] { m_client->OnBeforeClose(this); });
}

gboolean CefBrowserLinux::onDeleteEvent(GtkWidget*, GdkEvent*, gpointer self)
{
    // The window stays until the page agreed to close.
    static_cast<CefBrowserLinux*>(self)->CloseBrowser(false);
    // TRUE stops GTK's default handler, which would destroy the window now.
    return TRUE;
}

void CefBrowserLinux::onViewClose(WebKitWebView*, gpointer self)
{
    static_cast<CefBrowserLinux*>(self)->proceedClose();
}

void CefBrowserLinux::onViewDestroy(GtkWidget*, gpointer self)
{
    static_cast<CefBrowserLinux*>(self)->finishClose();
}

// STARTED clears the failure mark left by the previous load. COMMITTED ends the own-load mark that
// decideNavigation set. FINISHED reports OnLoadEnd only when no failure signal came between.
void CefBrowserLinux::onLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer self)
{
    auto* browser = static_cast<CefBrowserLinux*>(self);
    if (event == WEBKIT_LOAD_STARTED) {
        browser->m_loadFailed = false;
        return;
    }
    // Past its redirects.
    if (event == WEBKIT_LOAD_COMMITTED)
        browser->m_ownLoadUnderWay = false;
    // A failed load was reported as such.
    if (event != WEBKIT_LOAD_FINISHED || browser->m_loadFailed)
        return;
    // The status stays 0 when the view has no main resource, or that resource has no response.
    int status = 0;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
    WebKitURIResponse* response = resource != nullptr ? webkit_web_resource_get_response(resource) : nullptr;
    if (response != nullptr)
        status = static_cast<int>(webkit_uri_response_get_status_code(response));
    guarded("OnLoadEnd", [&] { browser->m_client->OnLoadEnd(browser, browser->m_frame.get(), status); });
}

// Shared by both failure signals. It marks the load as failed so its FINISHED event reports no
// OnLoadEnd, and it ends the own-load mark so later redirects no longer count as the program's
// own.
void CefBrowserLinux::reportLoadError(fvcef::cef_errorcode_t code, const std::string& errorText, const std::string& url)
{
    m_loadFailed = true;
    m_ownLoadUnderWay = false;
    guarded("OnLoadError", [&] { m_client->OnLoadError(this, m_frame.get(), code, errorText, url); });
}

gboolean CefBrowserLinux::onLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer self)
{
    // Logged before the client is told, so the line is written even when the client throws.
    logLoadFailure(uri, error);
    static_cast<CefBrowserLinux*>(self)->reportLoadError(errorCodeOf(error), text(error->message), text(uri));
    // No built-in error page: the client decides what shows instead.
    return TRUE;
}

gboolean CefBrowserLinux::onLoadFailedWithTlsErrors(WebKitWebView*, gchar* uri, GTlsCertificate*,
                                                    GTlsCertificateFlags errors, gpointer self)
{
    // GLib's flag string names each certificate problem that is set.
    fvcef::writeBrowserLog(Poco::Message::PRIO_WARNING,
                           "Certificate refused: " + urlForLog(text(uri)) + ": " +
                               valueName(g_flags_to_string(G_TYPE_TLS_CERTIFICATE_FLAGS, errors)));
    static_cast<CefBrowserLinux*>(self)->reportLoadError(fvcef::ERR_CERT_INVALID, "The certificate is not trusted",
                                                         text(uri));
    return TRUE;
}

// Each known decision type is settled here, before returning, and TRUE tells WebKit it is handled;
// an unknown type returns FALSE and keeps WebKit's default.
gboolean CefBrowserLinux::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                         gpointer self)
{
    auto* browser = static_cast<CefBrowserLinux*>(self);
    switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION:
        browser->decideNavigation(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        const std::string url = text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
        const bool gesture = webkit_navigation_action_is_user_gesture(action);
        // The window is refused before the client runs, so the client only learns of the address.
        webkit_policy_decision_ignore(decision);
        guarded("OnOpenNewWindow", [&] { browser->m_client->OnOpenNewWindow(browser, url, gesture); });
        return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
        browser->decideResponse(WEBKIT_RESPONSE_POLICY_DECISION(decision));
        return TRUE;
    }
    return FALSE;
}

// Example: the program loads an address that takeOwnLoad reports as the frame's own. knownAddress
// is true and m_ownLoadUnderWay is set. A server redirect of it, sent without a Referer, is known
// too, until COMMITTED or a failure clears the mark.
void CefBrowserLinux::decideNavigation(WebKitNavigationPolicyDecision* decision)
{
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(decision);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const std::string url = text(webkit_uri_request_get_uri(request));
    // The page process names the document that started the navigation; the program's own loads
    // name none.
    SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
    const std::string referrer = headers != nullptr ? text(soup_message_headers_get_one(headers, "Referer")) : "";
    const bool redirect = webkit_navigation_action_is_redirect(action) != FALSE;
    const WebKitNavigationType type = webkit_navigation_action_get_navigation_type(action);
    // A reload, back or forward returns to what the window showed: no page chose that address.
    bool knownAddress = type == WEBKIT_NAVIGATION_TYPE_RELOAD || type == WEBKIT_NAVIGATION_TYPE_BACK_FORWARD ||
                        type == WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED;
    // A redirect keeps what the load it continues sent: none for the program's own.
    if (redirect) {
        knownAddress = knownAddress || (m_ownLoadUnderWay && referrer.empty());
    } else if (m_frame->takeOwnLoad(url)) {
        knownAddress = true;
        m_ownLoadUnderWay = true;
    }
    // An address isFileUrl accepts is cancelled without asking the client.
    bool cancel = isFileUrl(url);
    if (!cancel)
        guarded("OnBeforeBrowse", [&] {
            cancel =
                m_client->OnBeforeBrowse(this, m_frame.get(), url, webkit_navigation_action_is_user_gesture(action),
                                         redirect, referrer, knownAddress);
        });
    if (cancel)
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    else
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
}

// The client is asked even about a response the view cannot show, and its answer is overridden for
// that response.
void CefBrowserLinux::decideResponse(WebKitResponsePolicyDecision* decision)
{
    const std::string url = text(webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision)));
    const bool mainResource = webkit_response_policy_decision_is_main_frame_main_resource(decision);
    const bool canShow = webkit_response_policy_decision_is_mime_type_supported(decision);
    bool cancel = false;
    guarded("OnResourceResponse",
            [&] { cancel = m_client->OnResourceResponse(this, m_frame.get(), url, mainResource, canShow); });
    // What the view cannot show would become a download.
    if (cancel || !canShow)
        webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
    else
        webkit_policy_decision_use(WEBKIT_POLICY_DECISION(decision));
}

// Returning null tells WebKit that no view was made, so no window opens; the client hears only the
// address and gesture.
GtkWidget* CefBrowserLinux::onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer self)
{
    auto* browser = static_cast<CefBrowserLinux*>(self);
    const std::string url = text(webkit_uri_request_get_uri(webkit_navigation_action_get_request(action)));
    const bool gesture = webkit_navigation_action_is_user_gesture(action);
    guarded("OnOpenNewWindow", [&] { browser->m_client->OnOpenNewWindow(browser, url, gesture); });
    return nullptr;
}

gboolean CefBrowserLinux::onAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer self)
{
    auto* browser = static_cast<CefBrowserLinux*>(self);
    // The callback keeps its own reference to the request, so the client may answer after this
    // handler returns.
    fvcef::CefRefPtr<CefAuthCallbackLinux> callback(new CefAuthCallbackLinux(request));
    bool taken = false;
    guarded("GetAuthCredentials", [&] {
        taken = browser->m_client->GetAuthCredentials(browser, webkit_authentication_request_is_for_proxy(request),
                                                      text(webkit_authentication_request_get_host(request)),
                                                      static_cast<int>(webkit_authentication_request_get_port(request)),
                                                      text(webkit_authentication_request_get_realm(request)),
                                                      schemeName(webkit_authentication_request_get_scheme(request)),
                                                      callback);
    });
    // A request that is declined, or whose client call failed, is cancelled now; Cancel does
    // nothing if the client already answered.
    if (!taken)
        callback->Cancel();
    // Answered through the callback, now or when it is released.
    return TRUE;
}

// Alerts and confirms go to the client, unless a close is waiting on the page; the other dialog
// types return FALSE to WebKit's default.
gboolean CefBrowserLinux::onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer self)
{
    auto* browser = static_cast<CefBrowserLinux*>(self);
    fvcef::cef_jsdialog_type_t type;
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT: type = fvcef::JSDIALOGTYPE_ALERT; break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM: type = fvcef::JSDIALOGTYPE_CONFIRM; break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // The page has taken the close: whatever it asks the user, it is no longer waiting for it.
        browser->m_closeAsked = false;
        return FALSE;
    default:
        // Prompts and the leave-page question keep the view's own dialogs.
        return FALSE;
    }
    fvcef::CefRefPtr<CefJSDialogCallbackLinux> callback(new CefJSDialogCallbackLinux(dialog));
    if (browser->m_closeAsked) {
        // A page that alerts again and again never gets to the close it was asked: it is closed
        // without it, once this answer has reached the view.
        callback->Continue(false, "");
        // The posted task holds the browser until proceedClose runs; if the view closed meanwhile,
        // proceedClose returns at once.
        const fvcef::CefRefPtr<CefBrowserLinux> keep(browser);
        fvcef::CefPostTask(fvcef::TID_UI, [keep] { keep->proceedClose(); });
        return TRUE;
    }
    bool taken = false;
    // The origin given to the client is the view's current address.
    const std::string origin = text(webkit_web_view_get_uri(browser->m_view));
    const std::string message = text(webkit_script_dialog_get_message(dialog));
    guarded("OnJSDialog", [&] { taken = browser->m_client->OnJSDialog(browser, origin, type, message, callback); });
    if (!taken) {
        callback->release();
        // FALSE: the view shows its own dialog.
        return FALSE;
    }
    // Answered already, or let go unanswered: this last reference then dismisses it once the
    // signal has returned.
    if (callback->isAnswered() || callback->HasOneRef())
        return TRUE;
    // Nothing runs here any more: later answers reach the view at once.
    callback->signalReturned();
    CefJSDialogCallbackLinux* open = callback.get();
    // Listed so that CloseBrowser closes without asking the page, and finishClose answers the
    // dialog before the view goes; the entry leaves the list when the callback settles.
    browser->m_pageDialogs.push_back(open);
    callback->whenSettled([browser, open] {
        auto& listed = browser->m_pageDialogs;
        listed.erase(std::remove(listed.begin(), listed.end(), open), listed.end());
    });
    return TRUE;
}

gboolean CefBrowserLinux::onContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                                        gpointer self)
{
    filterContextMenu(menu, static_cast<CefBrowserLinux*>(self)->m_developerExtras);
    return FALSE;
}

// Logged at error level with GLib's name of the reason and the address shown at that time; the
// browser itself stays open.
void CefBrowserLinux::onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self)
{
    auto* browser = static_cast<CefBrowserLinux*>(self);
    fvcef::writeBrowserLog(
        Poco::Message::PRIO_ERROR,
        "Page process ended: " + valueName(g_enum_to_string(WEBKIT_TYPE_WEB_PROCESS_TERMINATION_REASON, reason)) +
            " at " + urlForLog(text(webkit_web_view_get_uri(browser->m_view))));
    guarded("OnRenderProcessTerminated",
            [&] { browser->m_client->OnRenderProcessTerminated(browser, statusOf(reason)); });
}

gboolean CefBrowserLinux::onUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer self)
{
    auto* browser = static_cast<CefBrowserLinux*>(self);
    if (g_strcmp0(webkit_user_message_get_name(message), bridge::kConsoleMessage) == 0) {
        // Only a page process told to forward its console sends these.
        if (browser->m_developerExtras)
            logConsoleLine(message);
        // TRUE also swallows console lines that arrive while developer extras are off.
        return TRUE;
    }
    // Any other message goes to the client wrapped. The client's answer is returned, so FALSE lets
    // other handlers of the signal see it.
    fvcef::CefRefPtr<CefProcessMessageLinux> wrapped(new CefProcessMessageLinux(message));
    bool taken = false;
    guarded("OnProcessMessageReceived", [&] {
        taken =
            browser->m_client->OnProcessMessageReceived(browser, browser->m_frame.get(), fvcef::PID_RENDERER, wrapped);
    });
    return taken;
}

// Starts following a new drag context and forgets any earlier one. A file list must be fetched
// first, so its verdict stays pending until dragListReceived; other kinds are decided at once.
void CefBrowserLinux::beginDrag(GdkDragContext* context, guint time)
{
    forgetDrag();
    m_drag.context = GDK_DRAG_CONTEXT(g_object_ref(context));
    m_drag.time = time;
    const bool fromThisView = gtk_drag_get_source_widget(context) == GTK_WIDGET(m_view);
    switch (CefDragDataLinux::classify(fromThisView, targetsOf(context))) {
    case CefDragDataLinux::Offer::UriList:
        gtk_drag_get_data(GTK_WIDGET(m_view), context, gdk_atom_intern_static_string(kUriList), m_drag.time);
        break;
    case CefDragDataLinux::Offer::Fragment: decideDrag(new CefDragDataLinux(CefDragDataLinux::Kind::Fragment)); break;
    case CefDragDataLinux::Offer::Other: decideDrag(new CefDragDataLinux(CefDragDataLinux::Kind::Other)); break;
    }
}

// The data is stored before the client is asked, so OnDragDrop later gets the same object.
void CefBrowserLinux::decideDrag(fvcef::CefRefPtr<fvcef::CefDragData> data)
{
    GdkDragContext* context = m_drag.context;
    m_drag.data = data;
    bool refuse = false;
    guarded("OnDragEnter", [&] { refuse = m_client->OnDragEnter(this, data, operationsOf(context)); });
    // The client may have closed the browser meanwhile, which ended the drag here.
    if (m_drag.context == context)
        m_drag.verdict = refuse ? DragVerdict::Refused : DragVerdict::Allowed;
}

// Builds the list from the received bytes; a zero or negative length, or no bytes, gives an empty
// list.
void CefBrowserLinux::dragListReceived(GtkSelectionData* data)
{
    const gint length = gtk_selection_data_get_length(data);
    const guchar* bytes = gtk_selection_data_get_data(data);
    const std::string list = length > 0 && bytes != nullptr
                                 ? std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))
                                 : std::string();
    decideDrag(CefDragDataLinux::fromUriList(list));
    // The source waits for an answer to the motion it last sent; the view gives it when allowed.
    if (m_view == nullptr || m_drag.context == nullptr || !m_drag.inside)
        return;
    if (m_drag.verdict == DragVerdict::Refused) {
        gdk_drag_status(m_drag.context, static_cast<GdkDragAction>(0), m_drag.time);
        return;
    }
    // Replays the last motion into the view now that the drag is allowed, so the view answers the
    // waiting source. The extra reference keeps the context alive through the emission, and
    // onDragMotion returns FALSE for it, letting the view's own handler run.
    GdkDragContext* context = GDK_DRAG_CONTEXT(g_object_ref(m_drag.context));
    gboolean handled = FALSE;
    g_signal_emit_by_name(m_view, "drag-motion", context, m_drag.x, m_drag.y, m_drag.time, &handled);
    g_object_unref(context);
}

void CefBrowserLinux::forgetDrag()
{
    if (m_drag.context != nullptr)
        g_object_unref(m_drag.context);
    // Resets every drag field, so the next motion of any context starts a new drag.
    m_drag = Drag();
}

gboolean CefBrowserLinux::onDragMotion(GtkWidget*, GdkDragContext* context, gint x, gint y, guint time, gpointer self)
{
    // The local reference keeps the browser alive while the client runs inside beginDrag, even if
    // the client closes it.
    const fvcef::CefRefPtr<CefBrowserLinux> browser(static_cast<CefBrowserLinux*>(self));
    Drag& drag = browser->m_drag;
    if (drag.context != context)
        browser->beginDrag(context, time);
    // A closed browser, or a drag forgotten during the client's call, answers the motion with no
    // action.
    if (browser->m_view == nullptr || drag.context != context) {
        gdk_drag_status(context, static_cast<GdkDragAction>(0), time);
        return TRUE;
    }
    drag.inside = true;
    drag.x = x;
    drag.y = y;
    drag.time = time;
    // Allowed hands the motion to the view's own handler. Refused answers no action. Pending
    // answers nothing yet; dragListReceived answers once the verdict comes.
    switch (drag.verdict) {
    case DragVerdict::Allowed: return FALSE;
    case DragVerdict::Refused: gdk_drag_status(context, static_cast<GdkDragAction>(0), time); return TRUE;
    case DragVerdict::Pending: return TRUE;
    }
    return TRUE;
}

void CefBrowserLinux::onDragLeave(GtkWidget* widget, GdkDragContext* context, guint, gpointer self)
{
    Drag& drag = static_cast<CefBrowserLinux*>(self)->m_drag;
    if (drag.context != context)
        return;
    drag.inside = false;
    // The view never saw the motion of a drag that was not allowed, so it must not see the leave
    // either.
    if (drag.verdict != DragVerdict::Allowed)
        g_signal_stop_emission_by_name(widget, "drag-leave");
}

gboolean CefBrowserLinux::onDragDrop(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer self)
{
    const fvcef::CefRefPtr<CefBrowserLinux> browser(static_cast<CefBrowserLinux*>(self));
    const Drag& drag = browser->m_drag;
    if (drag.context == context && drag.verdict == DragVerdict::Allowed) {
        // Only now is it the user's drop: a drag that left or was cancelled never gets here.
        const fvcef::CefRefPtr<fvcef::CefDragData> data = drag.data;
        guarded("OnDragDrop", [&] { browser->m_client->OnDragDrop(browser.get(), data); });
        // The client may have closed the browser meanwhile.
        if (browser->m_view == nullptr) {
            gtk_drag_finish(context, FALSE, FALSE, time);
            return TRUE;
        }
        // FALSE lets the view's own drop handler take the allowed drop.
        return FALSE;
    }
    // Refused, or dropped before the client could answer.
    gtk_drag_finish(context, FALSE, FALSE, time);
    return TRUE;
}

void CefBrowserLinux::onDragDataReceived(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                                         guint, guint, gpointer self)
{
    const fvcef::CefRefPtr<CefBrowserLinux> browser(static_cast<CefBrowserLinux*>(self));
    // Until the verdict only this browser asked for the drag's data; after it, the view did.
    if (browser->m_drag.context != context || browser->m_drag.verdict != DragVerdict::Pending)
        return;
    // Stopping the emission keeps the file list fetched for the verdict away from the view's own
    // handler.
    g_signal_stop_emission_by_name(widget, "drag-data-received");
    guarded("drag-data-received", [&] { browser->dragListReceived(data); });
}

} // namespace ferrovan
