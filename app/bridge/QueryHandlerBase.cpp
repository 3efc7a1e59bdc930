/*
 * Runs the page's bridge queries. OnQuery parses a request through dispatch, which looks up the
 * method's Entry in m_methods and either runs it at once or queues it in m_waiting while streamed
 * work is in progress. A plain method replies synchronously; a deferred one gets a closure that
 * answers later. A streamed method's work runs on m_worker and fills a shared StreamedAnswer,
 * which streamedEnded delivers on the UI thread before draining the queue in order. Every
 * exception becomes Failure(-1, text) through failureText, which must run inside a catch block.
 */
#include "bridge/QueryHandlerBase.h"

#include "bridge/BridgeRequestRefused.h"
#include "bridge/InvalidJsonBridgeParam.h"
#include "bridge/QueryHandlerRegistry.h"
#include "bridge/RequestArraySplit.h"
#include "bridge/RequestJson.h"
#include "bridge/RequestNotJson.h"
#include "shell/ExceptionText.h"
#include "shell/LogFloodGate.h"
#include "shell/LogText.h"

#include <json/writer.h>

#include <utility>

namespace ferrovan {

namespace {

constexpr const char* kOnQuery = "ferrovan::CQueryHandlerBase::OnQuery";
// The one code every failure reports, whatever its cause.
constexpr int kFailureCode = -1;
// The array a streamed method reads, among the parameters.
constexpr const char* kStreamedMember = "files";

// Every query line is the page's doing: through the flood gate.
void logQueryLine(Poco::Message::Priority priority, const std::string& text)
{
    logPageLine(priority, std::string(kOnQuery) + ": " + text);
}

bool readRequest(const std::string& text, Json::Value& root)
{
    // Each request gets a fresh reader from makeRequestReader.
    const std::unique_ptr<Json::CharReader> reader = makeRequestReader();
    return readRequestJson(*reader, text.data(), text.data() + text.size(), root);
}

// The failure the page gets for the exception in flight, logged; in a catch block only.
std::string failureText()
{
    try {
        // Rethrows the exception being handled so it can be sorted by type; outside a catch block
        // this would call std::terminate.
        throw;
    } catch (const CRequestNotJson& e) {
        logQueryLine(Poco::Message::PRIO_ERROR, "Failed to parse JSON!");
        return e.what();
    } catch (const CBridgeRequestRefused& e) {
        logQueryLine(Poco::Message::PRIO_ERROR, std::string("Query refused: ") + printableForLog(e.what()));
        return e.what();
    } catch (const std::exception& e) {
        const std::string text = exceptionText(e);
        logQueryLine(Poco::Message::PRIO_ERROR, "Exception when executing query: " + printableForLog(text));
        return "Exception caught when executing query handler: " + text;
    } catch (...) {
        logQueryLine(Poco::Message::PRIO_ERROR, "Unknown exception caught when executing query handler");
        return "Exception caught when executing query handler";
    }
}

const Json::Value& parametersOf(const Json::Value& root)
{
    static const Json::Value absent;
    // The pointer pair spans the 10 characters of "parameters". A missing member gives the static
    // null value, which parameterObject treats as absent.
    const Json::Value* parameters = root.find("parameters", "parameters" + 10);
    return parameters ? *parameters : absent;
}

// The streamed array of a request read whole, taken out of it.
Json::Value takeStreamedArray(Json::Value& root)
{
    Json::Value array;
    const Json::Value& parameters = parametersOf(root);
    if (parameters.isObject() && parameters.isMember(kStreamedMember))
        array.swap(root["parameters"][kStreamedMember]);
    return array;
}

} // namespace

// Shared by the worker's lambda, which writes it, and streamedEnded, which reads it once the work
// has ended.
struct CQueryHandlerBase::StreamedAnswer {
    bool success = false;
    std::string text;
};

// The worker reports each ended work to streamedEnded.
CQueryHandlerBase::CQueryHandlerBase() : m_worker([this] { streamedEnded(); })
{
    registerMethod("supportedMethods", &CQueryHandlerBase::supportedMethods);
}

CQueryHandlerBase::~CQueryHandlerBase()
{
    stopStreamedWork();
}

bool CQueryHandlerBase::OnQuery(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefFrame>, std::int64_t,
                                const fvcef::CefString& request, bool,
                                fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback)
{
    // Without a callback nothing could be answered, so the router is told the query was not taken.
    if (!callback)
        return false;
    // A method may run a modal loop, in which the window can close and the registry let go of
    // this handler: it stays until its query is answered.
    const Poco::SharedPtr<IQueryHandler> self = QueryHandlerRegistry::getInstance().findByHandler(this);
    try {
        return dispatch(request, callback);
    } catch (...) {
        callback->Failure(kFailureCode, failureText());
    }
    return true;
}

bool CQueryHandlerBase::dispatch(const fvcef::CefString& requestText,
                                 fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback)
{
    const std::string& request = requestText.ToString();
    // Only a handler with streamed methods looks for the array: the others read every request
    // whole, as they always did.
    RequestArraySplit split;
    Json::Value root;
    // The split is tried only when a streamed method is registered. For
    // {"method":"queueFiles","parameters":{"groupId":3,"files":[…]}}, split.rest holds everything
    // except the files, which stay as unparsed elements. If splitting or reading the rest fails,
    // the whole text is read below.
    const bool isSplit =
        m_hasStreamed && splitRequestArray(request, kStreamedMember, split) && readRequest(split.rest, root);
    if (!isSplit && !readRequest(request, root))
        throw CRequestNotJson();
    // The length 6 ends the key after "method"; a non-object root or a non-string method is
    // answered as a failure here.
    const Json::Value* method = root.isObject() ? root.find("method", "method" + 6) : nullptr;
    if (!method || !method->isString()) {
        logQueryLine(Poco::Message::PRIO_ERROR, "Key 'method' not found in input json");
        callback->Failure(kFailureCode, "Key 'method' not found in input json!");
        return true;
    }
    const std::string name = method->asString();
    // The parameters may carry the bucket's secrets: the log names the method only, as the page
    // wrote it but printable and bounded.
    const std::string shown = printableForLog(name);
    logQueryLine(Poco::Message::PRIO_INFORMATION, "Received query: method " + shown);
    const auto entry = m_methods.find(name);
    if (entry == m_methods.end()) {
        logQueryLine(Poco::Message::PRIO_ERROR, "Handler for method " + shown + " is not registered!");
        // Returning false leaves the query unanswered by this handler, so the router can decline
        // it.
        return false;
    }
    // An entry can exist with all three functions empty if an empty function was registered.
    if (!entry->second.method && !entry->second.streamed && !entry->second.deferred) {
        logQueryLine(Poco::Message::PRIO_ERROR, "Handler for method " + shown + " is NULL!");
        return false;
    }

    Call call;
    call.entry = &entry->second;
    if (call.entry->streamed) {
        // A split request keeps requestText so its elements can be read from it lazily; otherwise
        // the array taken from the parsed root supplies them.
        call.elements = isSplit ? RequestArrayElements(requestText, std::move(split.elements))
                                : RequestArrayElements(takeStreamedArray(root));
    } else if (isSplit) {
        // A method that reads the array reads the request whole.
        root = Json::Value();
        if (!readRequest(request, root))
            throw CRequestNotJson();
    }
    call.root = std::move(root);
    call.callback = std::move(callback);
    // Queuing while m_waiting is non-empty keeps first-in first-out order. If queueFiles is
    // running and pauseGroup then resetGroup arrive, both wait, and resetGroup cannot overtake
    // pauseGroup.
    if (m_worker.busy() || !m_waiting.empty())
        m_waiting.push_back(std::move(call));
    else
        run(call);
    return true;
}

void CQueryHandlerBase::run(Call& call)
{
    if (call.entry->streamed) {
        startStreamed(call);
        return;
    }
    if (call.entry->deferred) {
        // The callback is copied into the closure; the handler keeps no record of a deferred call,
        // which is why later queries do not wait for it.
        const fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback = call.callback;
        call.entry->deferred(parametersOf(call.root),
                             [callback](std::string text) { callback->Success(fvcef::CefString(std::move(text))); });
        return;
    }
    call.callback->Success(replyText(call.entry->method(parametersOf(call.root))));
}

void CQueryHandlerBase::startStreamed(Call& call)
{
    // This runs on the UI thread, so its exceptions reach the caller, OnQuery or runWaiting, and
    // the worker is never started.
    StreamedWork work = call.entry->streamed(parametersOf(call.root));
    // Both are held by shared pointers so the lambda owns them on the worker whatever happens to
    // the Call.
    auto elements = std::make_shared<RequestArrayElements>(std::move(call.elements));
    auto answer = std::make_shared<StreamedAnswer>();
    m_worker.start([work = std::move(work), elements, answer](const std::atomic<bool>& stop) {
        try {
            answer->text = replyText(work(*elements, stop));
            answer->success = true;
        } catch (...) {
            // failureText is called here inside a catch on the worker thread, so its log lines
            // come from that thread.
            answer->text = failureText();
        }
    });
    // Kept for streamedEnded; the Call itself is dropped by its caller.
    m_streamedCallback = std::move(call.callback);
    m_streamedAnswer = std::move(answer);
}

void CQueryHandlerBase::streamedEnded()
{
    // As in OnQuery: what an answer or a waiting query sets off may let go of this handler.
    const Poco::SharedPtr<IQueryHandler> self = QueryHandlerRegistry::getInstance().findByHandler(this);
    // Moving them out leaves the members empty before the answer goes out. After stopStreamedWork
    // both are already null, and nothing is answered.
    const fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback = std::move(m_streamedCallback);
    const std::shared_ptr<StreamedAnswer> answer = std::move(m_streamedAnswer);
    if (callback && answer) {
        if (answer->success)
            callback->Success(std::move(answer->text));
        else
            callback->Failure(kFailureCode, std::move(answer->text));
    }
    runWaiting();
}

void CQueryHandlerBase::runWaiting()
{
    // The loop stops as soon as a run starts streamed work; the remaining calls wait for the next
    // streamedEnded.
    while (!m_worker.busy() && !m_waiting.empty()) {
        Call call = std::move(m_waiting.front());
        m_waiting.pop_front();
        try {
            run(call);
        } catch (...) {
            // A failing call is answered and the loop carries on with the next one.
            call.callback->Failure(kFailureCode, failureText());
        }
    }
}

void CQueryHandlerBase::stopStreamedWork()
{
    // Clearing m_waiting drops the queued callbacks unanswered by this handler.
    m_worker.stop();
    m_streamedCallback = nullptr;
    m_streamedAnswer.reset();
    m_waiting.clear();
}

void CQueryHandlerBase::OnQueryCanceled(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefFrame>,
                                        std::int64_t)
{
}

void CQueryHandlerBase::setContext(const QueryHandlerContext&) {}

Poco::Any CQueryHandlerBase::getInterface(int)
{
    return Poco::Any();
}

void CQueryHandlerBase::registerMethod(const std::string& name, Method method)
{
    // Each registration replaces any earlier entry of that name with one holding only this kind of
    // function.
    m_methods[name] = Entry{std::move(method), StreamedMethod(), DeferredMethod()};
}

void CQueryHandlerBase::registerDeferredMethod(const std::string& name, DeferredMethod method)
{
    m_methods[name] = Entry{Method(), StreamedMethod(), std::move(method)};
}

void CQueryHandlerBase::registerStreamedMethod(const std::string& name, StreamedMethod method)
{
    m_methods[name] = Entry{Method(), std::move(method), DeferredMethod()};
    // It stays true even if the name is later replaced by a plain method, so splitting is still
    // tried.
    m_hasStreamed = true;
}

// The page has always received FastWriter's text (compact, then a line feed); JsonCpp 1.9
// merely marks the writer deprecated.
std::string CQueryHandlerBase::replyText(const Json::Value& reply)
{
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // For example, {"a":1} is sent as the text {"a":1} followed by a line feed.
    return Json::FastWriter().write(reply);
#pragma GCC diagnostic pop
}

const Json::Value& CQueryHandlerBase::parameterObject(const Json::Value& parameters, const std::string& function,
                                                      const char* name)
{
    // Null passes, so every member reads as absent; an array, number or string throws
    // CInvalidJsonBridgeParam.
    if (!parameters.isObject() && !parameters.isNull())
        throw CInvalidJsonBridgeParam(function, name);
    return parameters;
}

std::string CQueryHandlerBase::textMember(const Json::Value& parameters, const char* name, const std::string& function)
{
    // An absent member gives ""; asString turns 5 into "5" and true into "true", and throws for
    // arrays and objects.
    return parameterObject(parameters, function).get(name, "").asString();
}

Json::Value CQueryHandlerBase::supportedMethods(const Json::Value&)
{
    Json::Value names(Json::arrayValue);
    // The names come out in map order, so uppercase letters sort before lowercase, and the list
    // includes "supportedMethods" itself.
    for (const auto& entry : m_methods)
        names.append(entry.first);
    return names;
}

} // namespace ferrovan
