#include "WebViewFixture.h"
#include "app/shell/ScopedVariable.h"
#include "support/net/ConnectProxy.h"

#include <Poco/File.h>

using namespace fv_test;

namespace {

using WebViewLinuxTest = WebViewFixture;

TEST_F(WebViewLinuxTest, ShowsAPageRunsScriptsAndClosesOnce)
{
    const std::string url = m_service.url("/app");
    ASSERT_NO_FATAL_FAILURE(open(url));
    EXPECT_EQ(1, m_client->created);
    ASSERT_EQ(std::vector<int>{200}, m_client->loadEnds);
    EXPECT_FALSE(m_browser->IsPopup());
    EXPECT_TRUE(m_browser->IsSame(m_browser.get()));
    EXPECT_TRUE(m_browser->GetMainFrame()->IsMain());
    EXPECT_EQ(url, m_browser->GetMainFrame()->GetURL().ToString());
    EXPECT_NE(nullptr, m_browser->GetHost()->GetWindowHandle());

    EXPECT_EQ("\"FerrovanTest/1.0\"", evaluate("navigator.userAgent"));
    m_browser->GetMainFrame()->ExecuteJavaScript("document.title = 'changed'", "", 0);
    EXPECT_TRUE(runMainContextUntil([&] { return evaluate("document.title") == "\"changed\""; }, kDeadline));

    // Cookies persist in the settings' file.
    EXPECT_EQ("\"a=b\"", evaluate("document.cookie = 'a=b; max-age=3600'; document.cookie"));
    EXPECT_TRUE(runMainContextUntil([&] { return Poco::File(m_dir.file("data/cookies.sqlite")).exists(); }, kDeadline));

    fvcef::CefRefPtr<fvcef::CefFrame> frame = m_browser->GetMainFrame();
    m_browser->GetHost()->CloseBrowser(true);
    EXPECT_EQ(1, m_client->closeAsked);
    EXPECT_EQ(1, m_client->closed);
    EXPECT_FALSE(m_browser->GetMainFrame());
    EXPECT_EQ(nullptr, m_browser->GetHost()->GetWindowHandle());
    // What is left of a closed browser does nothing.
    frame->LoadURL(url);
    frame->ExecuteJavaScript("1", "", 0);
    m_browser->GetHost()->CloseBrowser(true);
    m_browser->GetHost()->CloseBrowser(false);
    runReady(nullptr);
    EXPECT_EQ(1, m_client->closed);
}

// The window's close button asks the page, then the client, before the browser ends.
TEST_F(WebViewLinuxTest, ClosingTheWindowClosesTheBrowserOnce)
{
    ASSERT_NO_FATAL_FAILURE(open(m_service.url("/app")));
    auto* window = static_cast<GtkWindow*>(m_browser->GetHost()->GetWindowHandle());
    GtkDriver::sendDeleteEvent(window);
    ASSERT_TRUE(runMainContextUntil([&] { return m_client->closed == 1; }, kDeadline));
    EXPECT_EQ(1, m_client->closeAsked);
    runReady(nullptr);
    EXPECT_EQ(1, m_client->closed);
    EXPECT_EQ(nullptr, m_browser->getWebView());
}

std::string proxyAddress(const ConnectProxy& proxy)
{
    return "http://127.0.0.1:" + std::to_string(proxy.port());
}

// The view's network process would follow the desktop's proxy by itself (here GIO's libproxy
// resolver, which reads http_proxy when the process starts with the first load). The view takes
// the settings' proxy instead, or none when they name none: the one the transfers take.
class WebViewProxyTest : public WebViewFixture, public ::testing::WithParamInterface<bool> {
protected:
    void adjust(ferrovan::WebContextConfig& config) override
    {
        if (GetParam())
            config.settings.proxyUrl = proxyAddress(m_chosen);
    }

    ConnectProxy m_desktop;
    ConnectProxy m_chosen;
    ScopedVariable m_resolver{"GIO_USE_PROXY_RESOLVER", "libproxy"};
    ScopedVariable m_desktopProxy{"http_proxy", proxyAddress(m_desktop).c_str()};
};

TEST_P(WebViewProxyTest, LoadsTakeTheSettingsProxyAloneWhateverTheDesktopSays)
{
    ASSERT_NO_FATAL_FAILURE(open(webAppUrl()));
    ASSERT_EQ(std::vector<int>{200}, m_client->loadEnds);
    EXPECT_EQ(0u, m_desktop.requests().size());
    const auto through = m_chosen.requests();
    if (!GetParam()) {
        EXPECT_EQ(0u, through.size());
        return;
    }
    ASSERT_FALSE(through.empty());
    EXPECT_NE(std::string::npos, through[0].requestLine.find("127.0.0.1:" + std::to_string(m_service.httpPort())))
        << through[0].requestLine;
}

INSTANTIATE_TEST_SUITE_P(Settings, WebViewProxyTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "ProxyNamed" : "NoProxyNamed");
                         });

} // namespace
