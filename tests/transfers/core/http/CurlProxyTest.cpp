#include "core/config/FvTransfersGlobalConfig.h"
#include "core/http/CurlConnection.h"
#include "core/http/CurlHelper.h"
#include "core/log/FvTransfersLogger.h"

#include "support/fixtures/GnomeProxySettings.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/net/ConnectProxy.h"
#include "support/net/ScriptedServer.h"
#include "support/net/TestCa.h"

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

// Each test runs in a process of its own, so setting proxy variables here touches no other.

using namespace fv_transfers;
using fv_test::ConnectProxy;
using fv_test::Script;
using fv_test::ScriptedServer;

namespace {

const std::string kAnswer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// One request and its head over a fresh connection; the body arrives with the head.
std::string exchange(const std::string& url)
{
    CCurlConnection connection;
    connection.connectTimeoutMs = 2000;
    connection.sendTimeoutMs = 2000;
    connection.receiveTimeoutMs = 2000;
    if (connection.connect(url, false) != dt_success)
        return "connect failed";
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
    if (connection.sendRequest(request) != dt_success)
        return "send failed";
    Poco::Net::HTTPResponse response;
    std::vector<char> extra;
    if (connection.receiveResponse(response, extra) != dt_success)
        return "receive failed";
    return std::string(extra.begin(), extra.end());
}

std::string proxyUrl(const ConnectProxy& proxy, const std::string& userInfo)
{
    return "http://" + userInfo + "127.0.0.1:" + std::to_string(proxy.port());
}

} // namespace

// Which variable sends which request through the proxy, and with what credentials.
struct ProxyVariableCase {
    const char* name;
    const char* variable;
    std::string credentials; // "user:password" in the proxy URL; empty: none
    bool tls;
    std::string path;
    bool tunnelled;
};

// The case's name, not its bytes, in test names and messages.
void PrintTo(const ProxyVariableCase& c, std::ostream* out)
{
    *out << c.name;
}

class CurlProxyVariable : public ::testing::TestWithParam<ProxyVariableCase> {};

TEST_P(CurlProxyVariable, RoutesTheRequestAsTheVariableSays)
{
    const ProxyVariableCase& c = GetParam();
    fv_test::prepareProcessEnvironment();
    fv_test::prepareTransportTest();
    CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(fv_test::TestCa::instance().caFile());
    ConnectProxy proxy;
    ::setenv(c.variable, proxyUrl(proxy, c.credentials.empty() ? "" : c.credentials + "@").c_str(), 1);
    ScriptedServer::Options options;
    options.tls = c.tls;
    ScriptedServer server({Script().readHead().write(kAnswer)}, options);

    EXPECT_EQ("ok", exchange(server.url(c.path)));
    EXPECT_EQ(1, server.connectionCount());
    // Origin form inside a tunnel, as to any server.
    EXPECT_EQ(0u, server.head(0).find("GET " + c.path + " HTTP/1.1\r\n"));
    const auto requests = proxy.requests();
    if (!c.tunnelled) {
        EXPECT_EQ(0u, requests.size());
        return;
    }
    ASSERT_EQ(1u, requests.size());
    EXPECT_EQ("CONNECT 127.0.0.1:" + std::to_string(server.port()) + " HTTP/1.1", requests[0].requestLine);
    EXPECT_EQ(c.credentials.empty() ? std::string() : "Basic " + fv_test::base64(c.credentials),
              requests[0].proxyAuthorization);
}

// A variable the scheme does not read (https_proxy for http) leaves the request direct.
INSTANTIATE_TEST_SUITE_P(
    Variables, CurlProxyVariable,
    ::testing::Values(ProxyVariableCase{"HttpsWithCredentials", "https_proxy", "user:pa:ss", true, "/through", true},
                      ProxyVariableCase{"PlainHttpWithoutUserName", "http_proxy", "", false, "/plain?q=1", true},
                      ProxyVariableCase{"AllProxyServesEveryScheme", "all_proxy", "", false, "/", true},
                      ProxyVariableCase{"HttpsProxyLeavesHttpDirect", "https_proxy", "", false, "/", false}),
    [](const ::testing::TestParamInfo<ProxyVariableCase>& info) { return std::string(info.param.name); });

TEST(CurlProxy, DirectAnswerAfterAProxyReallyGoesDirect)
{
    fv_test::prepareTransportTest();
    ConnectProxy proxy;
    ScriptedServer server({Script().readHead().write(kAnswer)});
    ::setenv("http_proxy", proxyUrl(proxy, "user:secret@").c_str(), 1);
    EXPECT_EQ("ok", exchange(server.url()));
    ASSERT_EQ(1u, proxy.requests().size());

    ::unsetenv("http_proxy");
    EXPECT_EQ("ok", exchange(server.url()));
    EXPECT_EQ(1u, proxy.requests().size());
    EXPECT_EQ(2, server.connectionCount());
}

// "*" in no_proxy leaves no host to any proxy, whoever names one: also the desktop's resolver,
// which may read the variables itself and take "*" for a host name.
TEST(CurlProxy, NoProxyStarGoesDirectWhateverTheDesktopNames)
{
    ASSERT_EQ("", fv_test::GnomeProxySettings::unavailable());
    for (const char* variable : {"no_proxy", "NO_PROXY"}) {
        fv_test::prepareProcessEnvironment();
        fv_test::prepareTransportTest();
        ConnectProxy proxy;
        const fv_test::GnomeProxySettings desktop(proxy.port());
        ::setenv(variable, "*", 1);
        ScriptedServer server({Script().readHead().write(kAnswer)});
        EXPECT_EQ("ok", exchange(server.url())) << variable;
        EXPECT_EQ(0u, proxy.requests().size()) << variable;
        EXPECT_EQ(1, server.connectionCount()) << variable;
        ::unsetenv(variable);
    }
}

TEST(CurlProxy, AnotherConnectOnTheSameHandleForgetsTheEarlierProxy)
{
    fv_test::prepareTransportTest();
    ConnectProxy first;
    ConnectProxy second;
    ScriptedServer server({Script().readHead().write(kAnswer)});
    const std::string url = server.url();
    const auto lease = curl_helper::getCurlHandle(url);
    const ConnectionSettings settings = connectionSettingsFromConfig();
    std::string errorText;
    const auto connect = [&lease, &url, &settings, &errorText] {
    // libcurl 7.88 loses a connect-only connection when its handle connects again, which
    // is why the library never does so; here it is the point, so the loss is not a leak.
#if defined(__SANITIZE_ADDRESS__)
        const __lsan::ScopedDisabler lostConnection;
#endif
        return curl_helper::connect(*lease, url, settings, 2000, false, errorText);
    };
    const auto get = [&lease, &url, &connect, &settings, &errorText] {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, "/");
        Poco::Net::HTTPResponse response;
        std::vector<char> extra;
        if (connect() != dt_success ||
            curl_helper::sendRequest(*lease, url, settings.userAgent, request, 2000, CURL_SOCKET_BAD, errorText) !=
                dt_success ||
            curl_helper::receiveResponse(*lease, response, extra, 2000, CURL_SOCKET_BAD, errorText) != dt_success)
            return std::string("failed");
        return std::string(extra.begin(), extra.end());
    };
    ::setenv("http_proxy", proxyUrl(first, "user:secret@").c_str(), 1);
    EXPECT_EQ("ok", get());
    ASSERT_EQ(1u, first.requests().size());

    // The first proxy's credentials must not go to a proxy configured without any.
    ::setenv("http_proxy", proxyUrl(second, "").c_str(), 1);
    EXPECT_EQ("ok", get());
    ASSERT_EQ(1u, second.requests().size());
    EXPECT_EQ(std::string(), second.requests()[0].proxyAuthorization);

    ::unsetenv("http_proxy");
    EXPECT_EQ("ok", get());
    EXPECT_EQ(1u, first.requests().size());
    EXPECT_EQ(1u, second.requests().size());
    EXPECT_EQ(3, server.connectionCount());
}

TEST(CurlProxy, TraceLogKeepsTheProxyCredentialsOut)
{
    fv_test::prepareTransportTest();
    CFvTransfersGlobalConfig::getInstance()->setVerboseLogging(true);
    ConnectProxy proxy;
    ::setenv("http_proxy", proxyUrl(proxy, "user:s3cr3t-pw@").c_str(), 1);
    ScriptedServer server({Script().readHead().write(kAnswer)});
    EXPECT_EQ("ok", exchange(server.url("/traced?token=tok-123")));
    ASSERT_EQ(1u, proxy.requests().size());

    flushLog();
    const std::string log = fv_test::readFile(getLogFilePath());
    EXPECT_NE(std::string::npos, log.find("[CURL]"));
    EXPECT_NE(std::string::npos, log.find("Sending HTTP request: GET /traced"));
    EXPECT_EQ(std::string::npos, log.find("s3cr3t-pw"));
    EXPECT_EQ(std::string::npos, log.find(fv_test::base64("user:s3cr3t-pw")));
    EXPECT_EQ(std::string::npos, log.find("tok-123"));
}
