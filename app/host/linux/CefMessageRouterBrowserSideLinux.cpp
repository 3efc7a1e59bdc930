/*
 * Routes bridge queries from the page's process to the handler registered under their bridge name,
 * and carries each handler's answer back. OnProcessMessageReceived sorts incoming messages by
 * name. A query is checked for size and origin, given a fresh id and recorded in m_pending before
 * its handler sees it. A long UTF-8 reply is split into parts kept in m_held until the page asks
 * for each next one. A new main document, a closing browser or an ended page process drops that
 * browser's queries and held replies, answering each query as dropped and telling its handler.
 */
#include "host/linux/CefMessageRouterBrowserSideLinux.h"

#include "host/linux/CefProcessMessageLinux.h"
#include "shell/FerrovanLogger.h"
#include "shell/UiTaskQueue.h"

#include <atomic>
#include <iterator>
#include <utility>
#include <vector>

namespace fvcef {

// The configured web application address becomes the origin every later query is checked against.
CefRefPtr<CefMessageRouterBrowserSide> CefMessageRouterBrowserSide::Create(const CefMessageRouterConfig& config)
{
    return new ferrovan::CefMessageRouterBrowserSideLinux(config);
}

} // namespace fvcef

namespace ferrovan {

namespace {

// Labels both the router's log lines and the handler failures caught in receiveQuery, so they can
// be told apart in the log.
constexpr const char* kReceiveQuery = "ferrovan::CefMessageRouterBrowserSideLinux::receiveQuery";

// One process-wide counter, atomic so any thread may draw from it; the first id drawn is 1.
std::int64_t nextQueryId()
{
    static std::atomic<std::int64_t> last{0};
    return ++last;
}

// Every router line is logged at error priority, prefixed with kReceiveQuery.
void logRouterLine(const std::string& text)
{
    logLine(CFerrovanLogger::getInstance(), Poco::Message::PRIO_ERROR, std::string(kReceiveQuery) + ": " + text);
}

// Every failure reply carries bridge::kFailureCode; only the text differs.
bridge::ReplyMessage failure(const char* text)
{
    return {bridge::ReplyKind::Failure, bridge::kFailureCode, text};
}

} // namespace

CefMessageRouterBrowserSideLinux::CefMessageRouterBrowserSideLinux(const fvcef::CefMessageRouterConfig& config)
    : m_webAppUrl(config.web_app_url.ToString())
{
}

// Returns false for a null handler, an empty name, or a name already taken: emplace keeps the
// first handler registered under a name.
bool CefMessageRouterBrowserSideLinux::AddHandler(const fvcef::CefString& bridge_name, Handler* handler)
{
    if (handler == nullptr || bridge_name.empty())
        return false;
    return m_handlers.emplace(bridge_name.ToString(), handler).second;
}

void CefMessageRouterBrowserSideLinux::OnBeforeClose(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    dropPending(browser);
}

// A page process that ended sends no document message, so its queries and held replies are dropped
// here instead.
void CefMessageRouterBrowserSideLinux::OnRenderProcessTerminated(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    dropPending(browser);
}

// WebKit asks about sub-frames' navigations as about the main frame's, and a navigation may
// still be refused later (a download): the queries end when the page process reports the new
// main document instead.
void CefMessageRouterBrowserSideLinux::OnBeforeBrowse(fvcef::CefRefPtr<fvcef::CefBrowser>,
                                                      fvcef::CefRefPtr<fvcef::CefFrame>)
{
}

bool CefMessageRouterBrowserSideLinux::OnProcessMessageReceived(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                                                fvcef::CefRefPtr<fvcef::CefFrame>,
                                                                fvcef::cef_process_id_t,
                                                                fvcef::CefRefPtr<fvcef::CefProcessMessage> message)
{
    // Only this platform's messages carry the parameters and the reply used below; any other
    // message, or no browser, is left unhandled.
    auto* received = dynamic_cast<CefProcessMessageLinux*>(message.get());
    if (!browser || received == nullptr)
        return false;
    const std::string name = received->GetName();
    if (name == bridge::kQueryMessage) {
        bridge::QueryMessage query;
        // Malformed parameters return false without a reply; when the message is released, WebKit
        // answers the sender with its not-handled error.
        if (!bridge::fromVariant(received->parameters(), query))
            return false;
        // The lambda holds the message and the router, so the answer can be sent whenever the
        // handler gives it, after this call has returned.
        fvcef::CefRefPtr<CefProcessMessageLinux> answered(received);
        const fvcef::CefRefPtr<CefMessageRouterBrowserSideLinux> self(this);
        receiveQuery(browser, std::move(query), [self, browser, answered](const bridge::ReplyMessage& reply) {
            self->sendReply(browser, *answered, reply);
        });
        return true;
    }
    if (name == bridge::kMoreMessage) {
        sendMore(browser, *received);
        return true;
    }
    if (name == bridge::kDocumentMessage) {
        // A new main document ends every query and held reply of this browser; the empty reply
        // only acknowledges the message.
        dropPending(browser);
        received->reply(bridge::kReplyMessage, bridge::toVariant(bridge::ReplyMessage{}));
        return true;
    }
    if (name == bridge::kCancelMessage) {
        bridge::CancelMessage cancelled;
        if (!bridge::fromVariant(received->parameters(), cancelled))
            return false;
        // cancel drops at most one query; the acknowledgement is the same whether or not one
        // matched.
        cancel(browser, cancelled.requestId);
        received->reply(bridge::kReplyMessage, bridge::toVariant(bridge::ReplyMessage{}));
        return true;
    }
    return false;
}

void CefMessageRouterBrowserSideLinux::receiveQuery(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                                    bridge::QueryMessage query,
                                                    std::function<void(const bridge::ReplyMessage&)> reply)
{
    // The size is checked before the origin, so an oversized query is refused without its origin
    // being parsed.
    if (query.request.size() > bridge::kMaxRequestBytes) {
        logRouterLine("Request too large for " + query.bridge + ": " + std::to_string(query.request.size()) + " bytes");
        reply(failure(bridge::kTooLargeText));
        return;
    }
    if (!isAllowed(browser, query)) {
        // The origin only: the address may carry the page's own secrets.
        const bridge::WebOrigin origin = bridge::parseWebOrigin(query.frameUrl);
        logRouterLine("Query refused for " + query.bridge + " from " +
                      (origin.valid ? origin.scheme + "://" + origin.host + ":" + std::to_string(origin.port)
                                    : std::string("another document")) +
                      (query.mainFrame ? "" : " (a sub-frame)"));
        reply(failure(bridge::kRefusedText));
        return;
    }
    const auto handler = m_handlers.find(query.bridge);
    // An unknown bridge name is answered as cancelled, not as refused.
    if (handler == m_handlers.end()) {
        reply(failure(bridge::kCanceledText));
        return;
    }
    // The entry is recorded before the handler runs, because a handler may answer inside OnQuery,
    // and that answer forgets this id.
    const std::int64_t queryId = nextQueryId();
    // Shared by the pending entry and the callback, so a drop and the handler's own answer both go
    // through the same reply.
    auto shared = std::make_shared<QueryReply>(QueryReply{std::move(reply)});
    m_pending.emplace(queryId, Pending{browser, query.requestId, handler->second, shared});
    const fvcef::CefRefPtr<CefMessageRouterBrowserSideLinux> self(this);
    // The callback holds the router, so forgetting the id stays possible however long the handler
    // keeps it.
    fvcef::CefRefPtr<QueryCallbackLinux> callback(
        new QueryCallbackLinux([self, queryId] { self->forget(queryId); }, shared));
    // The request may be many megabytes: it moves on rather than being copied.
    const fvcef::CefString request(std::move(query.request));
    bool taken = false;
    // An exception from the handler is logged under kReceiveQuery and leaves taken false.
    runLoggingFailure(
        [&] {
            taken = handler->second->OnQuery(browser, browser->GetMainFrame(), queryId, request, query.persistent,
                                             callback);
        },
        kReceiveQuery);
    // A handler that declines or throws is answered as cancelled, so the page still gets its one
    // answer.
    if (!taken)
        callback->Failure(bridge::kFailureCode, bridge::kCanceledText);
}

bool CefMessageRouterBrowserSideLinux::isAllowed(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                                 const bridge::QueryMessage& query) const
{
    const fvcef::CefRefPtr<fvcef::CefFrame> mainFrame = browser ? browser->GetMainFrame() : nullptr;
    // All of these must hold: the query comes from the main frame, and its frame's origin matches
    // both the web application's origin and the origin of the view's current address. A main-frame
    // query from the application's origin is still refused while the view shows another origin.
    return query.mainFrame && mainFrame && bridge::sameWebOrigin(query.frameUrl, m_webAppUrl) &&
           bridge::sameWebOrigin(query.frameUrl, mainFrame->GetURL());
}

void CefMessageRouterBrowserSideLinux::forget(std::int64_t queryId)
{
    // Erasing an id that is no longer pending does nothing.
    m_pending.erase(queryId);
}

void CefMessageRouterBrowserSideLinux::cancel(fvcef::CefRefPtr<fvcef::CefBrowser> browser, std::uint64_t requestId)
{
    // A query is matched by the page's request id and by browser together; the first match is
    // dropped and the scan stops.
    for (auto entry = m_pending.begin(); entry != m_pending.end(); ++entry) {
        if (entry->second.requestId == requestId && entry->second.browser->IsSame(browser)) {
            drop(entry);
            return;
        }
    }
}

void CefMessageRouterBrowserSideLinux::sendReply(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                                 CefProcessMessageLinux& message, const bridge::ReplyMessage& reply)
{
    // Short text, a dropped reply, or text that is not UTF-8 goes in a single message; anything
    // else is held and sent one part at a time.
    const std::string& text = reply.text.str();
    // Text that is not UTF-8 goes whole, for the page's process to read as empty, as it reads any.
    if (text.size() <= bridge::kReplyPartBytes || reply.kind == bridge::ReplyKind::Dropped ||
        !g_utf8_validate_len(text.data(), text.size(), nullptr)) {
        message.reply(bridge::kReplyMessage, bridge::toVariant(reply));
        return;
    }
    // Tokens are pre-incremented, so the first token is 1; the entry exists before its first part
    // goes out, so the page's next request can find it.
    const auto held = m_held.emplace(++m_lastHeldToken, HeldReply{browser, reply, 0}).first;
    sendNextPart(held, message);
}

void CefMessageRouterBrowserSideLinux::sendMore(fvcef::CefRefPtr<fvcef::CefBrowser> browser,
                                                CefProcessMessageLinux& message)
{
    bridge::MoreMessage more;
    // Unreadable parameters are treated like an unknown token.
    const auto held = bridge::fromVariant(message.parameters(), more) ? m_held.find(more.token) : m_held.end();
    // Only the page that was sent the first part may have the rest.
    if (held == m_held.end() || !held->second.browser->IsSame(browser)) {
        message.reply(bridge::kReplyMessage, bridge::toVariant(bridge::ReplyMessage{}));
        return;
    }
    // The page no longer wants the rest: the held text is discarded and only acknowledged.
    if (!more.wanted) {
        m_held.erase(held);
        message.reply(bridge::kReplyMessage, bridge::toVariant(bridge::ReplyMessage{}));
        return;
    }
    sendNextPart(held, message);
}

void CefMessageRouterBrowserSideLinux::sendNextPart(std::map<std::uint64_t, HeldReply>::iterator held,
                                                    CefProcessMessageLinux& message)
{
    HeldReply& rest = held->second;
    const std::string& text = rest.reply.text.str();
    // replyPartEnd picks where the next part ends, starting at rest.sent; advancing sent makes
    // each part follow the one before.
    const std::size_t end = bridge::replyPartEnd(text, rest.sent);
    std::string part = text.substr(rest.sent, end - rest.sent);
    rest.sent = end;
    // Parts before the last go under kReplyPartMessage with their token, which the page sends back
    // to ask for more.
    if (end < text.size()) {
        message.reply(bridge::kReplyPartMessage, bridge::toVariant(bridge::ReplyPart{held->first, std::move(part)}));
        return;
    }
    // The reply's kind and code travel only with the last part, after which the held entry goes.
    const bridge::ReplyMessage last{rest.reply.kind, rest.reply.code, std::move(part)};
    m_held.erase(held);
    message.reply(bridge::kReplyMessage, bridge::toVariant(last));
}

void CefMessageRouterBrowserSideLinux::dropPending(fvcef::CefRefPtr<fvcef::CefBrowser> browser)
{
    // Held replies are erased first: that page will no longer ask for their rest.
    for (auto held = m_held.begin(); held != m_held.end();)
        held = held->second.browser->IsSame(browser) ? m_held.erase(held) : std::next(held);
    // The ids are gathered first, because drop erases entries and runs handler code while the map
    // is in use.
    std::vector<std::int64_t> doomed;
    for (const auto& entry : m_pending)
        if (entry.second.browser->IsSame(browser))
            doomed.push_back(entry.first);
    // A handler told of one may answer or cancel others: each is looked up again.
    for (std::int64_t queryId : doomed) {
        const auto entry = m_pending.find(queryId);
        if (entry != m_pending.end())
            drop(entry);
    }
}

void CefMessageRouterBrowserSideLinux::drop(std::map<std::int64_t, Pending>::iterator entry)
{
    const std::int64_t queryId = entry->first;
    // Copied before the erase, because the fields are still needed once the entry is gone.
    const Pending pending = entry->second;
    m_pending.erase(entry);
    // The page's side is answered as dropped before the handler hears; the entry is already
    // erased, so a handler that answers now only forgets an id that is gone.
    pending.reply->answerOnce({bridge::ReplyKind::Dropped, 0, std::string()});
    runLoggingFailure(
        [&] { pending.handler->OnQueryCanceled(pending.browser, pending.browser->GetMainFrame(), queryId); },
        "ferrovan::CefMessageRouterBrowserSideLinux::drop");
}

} // namespace ferrovan
