#pragma once

#include "bridge/BridgeWorker.h"
#include "bridge/IQueryHandler.h"
#include "bridge/RequestArrayElements.h"

#include <json/value.h>

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>

namespace ferrovan {

// The base of every bridge handler: a request {"method": name, "parameters": value} runs the
// method of that name, and every query the handler takes gets exactly one answer, a reply or a
// failure with code -1. Used on the UI thread only.
//
// A streamed method takes a request with a large array, the parameters' "files": its first part
// reads the other parameters on the UI thread, and the work it hands back reads the elements one
// at a time, does what the request asks and gives the reply, on the handler's worker thread
// (BridgeWorker), so a request of a hundred thousand files holds neither the UI thread nor the
// whole array at once. It is answered when its work has ended. The handler's later queries wait
// for that and run in their order, so each still sees what the earlier ones did.
//
// A deferred method answers later, on the UI thread, through the answer it is handed (a folder
// listed on a worker); the handler's later queries do not wait for it. An answer let go of
// unanswered fails its query as cancelled. It takes the reply's text (replyText), which the
// worker renders: the UI thread only moves it on to the page, however large the reply.
class CQueryHandlerBase : public IQueryHandler {
public:
    using Method = std::function<Json::Value(const Json::Value& parameters)>;
    // The one answer of a deferred query: its reply's text as replyText renders it. UI thread only.
    using Answer = std::function<void(std::string replyText)>;
    // On the UI thread; its exceptions fail the query at once, and `answer` is then dropped.
    using DeferredMethod = std::function<void(const Json::Value& parameters, Answer answer)>;
    // On the worker thread: captures all it needs (never the handler) and ends soon once `stop`
    // is true, when its reply is dropped. Its exceptions fail the query as a method's do.
    using StreamedWork = std::function<Json::Value(RequestArrayElements& elements, const std::atomic<bool>& stop)>;
    // On the UI thread, with the parameters but never their "files"; its exceptions fail the
    // query at once.
    using StreamedMethod = std::function<StreamedWork(const Json::Value& parameters)>;

    CQueryHandlerBase();
    ~CQueryHandlerBase() override;
    CQueryHandlerBase(const CQueryHandlerBase&) = delete;
    CQueryHandlerBase& operator=(const CQueryHandlerBase&) = delete;

    bool OnQuery(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                 std::int64_t query_id, const fvcef::CefString& request, bool persistent,
                 fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback) override;
    // A query the page no longer waits for still runs: the page asked for it. Only its answer
    // goes nowhere, which the router sees to.
    void OnQueryCanceled(fvcef::CefRefPtr<fvcef::CefBrowser> browser, fvcef::CefRefPtr<fvcef::CefFrame> frame,
                         std::int64_t query_id) override;
    void setContext(const QueryHandlerContext& context) override;
    Poco::Any getInterface(int id) override;

protected:
    // Enters or replaces `name`; for constructors.
    void registerMethod(const std::string& name, Method method);
    template <class Handler>
    void registerMethod(const std::string& name, Json::Value (Handler::*method)(const Json::Value&))
    {
        auto* self = static_cast<Handler*>(this);
        registerMethod(name, [self, method](const Json::Value& parameters) { return (self->*method)(parameters); });
    }
    void registerDeferredMethod(const std::string& name, DeferredMethod method);
    template <class Handler>
    void registerDeferredMethod(const std::string& name, void (Handler::*method)(const Json::Value&, Answer))
    {
        auto* self = static_cast<Handler*>(this);
        registerDeferredMethod(name, [self, method](const Json::Value& parameters, Answer answer) {
            (self->*method)(parameters, std::move(answer));
        });
    }
    void registerStreamedMethod(const std::string& name, StreamedMethod method);
    template <class Handler>
    void registerStreamedMethod(const std::string& name, StreamedWork (Handler::*method)(const Json::Value&))
    {
        auto* self = static_cast<Handler*>(this);
        registerStreamedMethod(name,
                               [self, method](const Json::Value& parameters) { return (self->*method)(parameters); });
    }

    // Stops the streamed work in progress (it is never answered) and drops the queries waiting
    // behind it, whose callbacks then answer them as cancelled. A handler with streamed methods
    // calls it in its destructor, before what the work uses is gone.
    void stopStreamedWork();

    // The parameters of a method that reads members, or an object among them (`name`): an object,
    // or null when absent (every member then reads as absent). Anything else fails the query.
    static const Json::Value& parameterObject(const Json::Value& parameters, const std::string& function,
                                              const char* name = "parameters");
    // The text the page receives for `reply`: compact JSON, then a line feed. Any thread.
    static std::string replyText(const Json::Value& reply);
    // The member `name` of the parameters as text: empty when absent, JsonCpp's own text for
    // numbers and booleans, and JsonCpp's error (the query's failure) for arrays and objects.
    static std::string textMember(const Json::Value& parameters, const char* name, const std::string& function);

private:
    struct Entry {
        Method method;
        StreamedMethod streamed;
        DeferredMethod deferred;
    };
    // A request read and its method found, to be run now or after the streamed work.
    struct Call {
        const Entry* entry = nullptr;
        Json::Value root;
        RequestArrayElements elements{Json::Value()}; // streamed methods only
        fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback;
    };
    struct StreamedAnswer;

    Json::Value supportedMethods(const Json::Value& parameters);
    // Reads the request and runs or queues its call; false when the method is unknown (the
    // router declines it).
    bool dispatch(const fvcef::CefString& request,
                  fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> callback);
    void run(Call& call);
    void startStreamed(Call& call);
    // UI thread, after the worker's work ended: answers it and runs the queries waiting.
    void streamedEnded();
    void runWaiting();

    std::map<std::string, Entry> m_methods; // byte-wise name order
    bool m_hasStreamed = false;
    BridgeWorker m_worker;
    fvcef::CefRefPtr<fvcef::CefMessageRouterBrowserSide::Callback> m_streamedCallback;
    std::shared_ptr<StreamedAnswer> m_streamedAnswer;
    std::deque<Call> m_waiting;
};

} // namespace ferrovan
