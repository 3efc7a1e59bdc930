#pragma once

#include "host/CefMessageRouterBrowserSide.h"
#include "host/linux/webext/BridgeProtocol.h"

#include <functional>
#include <memory>

namespace ferrovan {

// One query's way back to the page, shared by its callback and the router; it carries one
// answer only. UI thread only.
struct QueryReply {
    std::function<void(const bridge::ReplyMessage&)> send;
    bool done = false;

    void answerOnce(const bridge::ReplyMessage& reply)
    {
        if (done)
            return;
        done = true;
        send(reply);
    }
};

// The answer to one query. The first Success or Failure reaches the page and the router forgets
// the query; later ones, and any after the router dropped it, go nowhere. Released unanswered,
// it fails the query as cancelled. Answers from other threads move to the UI thread.
class QueryCallbackLinux : public fvcef::CefRefCounted<fvcef::CefMessageRouterBrowserSide::Callback> {
public:
    // `forgetQuery` tells the router the query was answered, on the UI thread; it holds the router
    // for as long as the callback or an answer on its way to the UI thread needs it.
    QueryCallbackLinux(std::function<void()> forgetQuery, std::shared_ptr<QueryReply> reply);
    QueryCallbackLinux(const QueryCallbackLinux&) = delete;
    QueryCallbackLinux& operator=(const QueryCallbackLinux&) = delete;

    void Success(const fvcef::CefString& response) override;
    void Failure(int error_code, const fvcef::CefString& error_message) override;

private:
    ~QueryCallbackLinux() override;

    void answer(const bridge::ReplyMessage& reply);

    const std::function<void()> m_forgetQuery;
    std::shared_ptr<QueryReply> m_reply;
};

} // namespace ferrovan
