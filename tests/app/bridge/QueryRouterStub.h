#pragma once

#include "FakeBrowser.h"
#include "FakeFrame.h"
#include "RecordingQueryCallback.h"
#include "host/CefMessageRouterBrowserSide.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fv_test {

// A request as the page sends it; `parameters` is JSON text, left out when empty.
inline std::string bridgeRequest(const std::string& method, const std::string& parameters = "")
{
    return R"({"method":")" + method + "\"" + (parameters.empty() ? "" : R"(,"parameters":)" + parameters) + "}";
}

// Sends queries to one handler as the host's router does: a declined query is failed with the
// router's cancel reply. Returns every answer each query got.
class QueryRouterStub {
public:
    explicit QueryRouterStub(fvcef::CefMessageRouterBrowserSide::Handler& handler)
        : m_handler(handler), m_frame(new FakeFrame("http://127.0.0.1:8765/app")), m_browser(new FakeBrowser(m_frame))
    {
    }

    std::vector<QueryAnswer> send(const std::string& request) { return post(request)->answers(); }

    // The same, for a query that may be answered later: its callback records the answers as
    // they come.
    fvcef::CefRefPtr<RecordingQueryCallback> post(const std::string& request)
    {
        fvcef::CefRefPtr<RecordingQueryCallback> callback(new RecordingQueryCallback);
        if (!m_handler.OnQuery(m_browser, m_frame, ++m_lastId, request, false, callback))
            callback->Failure(-1, "The query has been canceled");
        return callback;
    }

    // The one answer of a query; none or a second one fails the test.
    QueryAnswer sendOnce(const std::string& request)
    {
        const std::vector<QueryAnswer> answers = send(request);
        EXPECT_EQ(answers.size(), 1u) << request;
        return answers.empty() ? QueryAnswer{} : answers.front();
    }

private:
    fvcef::CefMessageRouterBrowserSide::Handler& m_handler;
    fvcef::CefRefPtr<FakeFrame> m_frame;
    fvcef::CefRefPtr<FakeBrowser> m_browser;
    std::int64_t m_lastId = 0;
};

} // namespace fv_test
