/*
 * Tests a local HTTP proxy standing in front of a TestService by writing raw HTTP/1.1 requests to
 * it over a Poco socket and reading the raw answers back with ask into a ProxyAnswer. Each check
 * opens a connection to proxy.port() and sends a request, in absolute or authority form, with or
 * without a Proxy-Authorization line from authorization. It then checks the status, the
 * Proxy-Authenticate challenge and, after a successful CONNECT, a second exchange carried through
 * the tunnel. At the end the proxy's own records (challengesSent, acceptedCredentials, requests)
 * and the service's request log are compared with what the client sent.
 */
#include "support/fixtures/TransportTest.h"
#include "support/fixtures/Watchdog.h"
#include "support/net/ConnectProxy.h"
#include "support/service/TestService.h"

#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace fv_test;

namespace {

struct ProxyAnswer {
    int status = 0;
    std::string head;
    std::string body;

    // Searches for "\r\nName: " and not for the bare name, so a field whose name merely ends in
    // `name` does not match. The search is case-sensitive, and a missing field gives an empty
    // string, which the retry test relies on for Connection.
    std::string field(const std::string& name) const
    {
        const std::size_t at = head.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return {};
        // Skips the CRLF, the name and ": ". For example, with head "HTTP/1.1 407 X\r\nConnection:
        // close\r\n" and name "Connection", at is 14 and start is 14 + 10 + 4 = 28. The closing
        // CRLF that ask keeps on head lets the last field be found too.
        const std::size_t start = at + name.size() + 4;
        return head.substr(start, head.find("\r\n", start) - start);
    }
};

// Sends `request` and reads one answer: its head, then the body its Content-Length announces.
ProxyAnswer ask(Poco::Net::StreamSocket& socket, const std::string& request)
{
    socket.sendBytes(request.data(), static_cast<int>(request.size()));
    ProxyAnswer answer;
    std::string received;
    char buffer[4096];
    std::size_t end = std::string::npos;
    // Bytes that arrive after the blank line in the same read already belong to the body, which is
    // why the body starts from the remainder at end + 4.
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
        const int count = socket.receiveBytes(buffer, sizeof buffer);
        // If the peer closes before the head is complete, the answer keeps status 0, so every
        // status expectation fails visibly.
        if (count <= 0)
            return answer;
        received.append(buffer, static_cast<std::size_t>(count));
    }
    // Keeps the final field's CRLF (end + 2) so that field() can find where the last field ends.
    answer.head = received.substr(0, end + 2);
    answer.body = received.substr(end + 4);
    // The status code sits at offset 9 of "HTTP/1.1 200 OK".
    answer.status = std::stoi(answer.head.substr(9, 3));
    const std::string length = answer.field("Content-Length");
    // Without Content-Length the body is taken as whatever came with the head, and nothing more is
    // read.
    const std::size_t expected = length.empty() ? 0 : std::stoul(length);
    while (answer.body.size() < expected) {
        const int count = socket.receiveBytes(buffer, sizeof buffer);
        if (count <= 0)
            break;
        answer.body.append(buffer, static_cast<std::size_t>(count));
    }
    return answer;
}

// Empty credentials add no line at all, so the request ends directly with its blank line.
std::string authorization(const std::string& credentials)
{
    return credentials.empty() ? std::string() : "Proxy-Authorization: Basic " + base64(credentials) + "\r\n";
}

// One row per request. Each row gets its own connection, so a refused row cannot affect the next
// one.
struct ProxyCase {
    const char* what;
    std::string method;
    std::string target; // "{service}" stands for 127.0.0.1:<the service's port>
    std::string credentials;
    int status;
    // Whether the proxy should list these credentials in acceptedCredentials(), even when it then
    // refuses the target.
    bool accepted;
};

TEST(ConnectProxy, AsksForCredentialsForwardsToThisMachineOnlyAndTunnels)
{
    Watchdog watchdog("proxy with credentials", std::chrono::seconds(60));
    TestService service;
    const std::string serviceHost = "127.0.0.1:" + std::to_string(service.httpPort());
    // The password contains a colon and a space, so the "forwarded" row passes only if the proxy
    // splits the decoded "user:pa:ss word" at its first colon.
    ConnectProxy proxy(ConnectProxy::Credentials{"user", "pa:ss word", "fv realm"});
    const std::string right = "user:pa:ss word";
    // The 403 rows send valid credentials but name a host other than this machine; the second one
    // reuses the service's port to show that a matching port is not enough. The origin-form row
    // sends no absolute URL and expects 400.
    const ProxyCase cases[] = {
        {"no credentials", "GET", "http://{service}/app/fixtures/landing.html", "", 407, false},
        {"wrong password", "GET", "http://{service}/app/fixtures/landing.html", "user:wrong", 407, false},
        {"forwarded", "GET", "http://{service}/app/fixtures/landing.html?x=1", right, 200, true},
        {"another host", "GET", "http://example.invalid/", right, 403, true},
        {"another host's port", "GET", "http://example.invalid:{port}/app", right, 403, true},
        {"tunnel", "CONNECT", "{service}", right, 200, true},
        {"tunnel without credentials", "CONNECT", "{service}", "", 407, false},
        {"origin form", "GET", "/app", right, 400, true},
    };
    int challenges = 0;
    std::vector<std::string> accepted;
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.what);
        std::string target = c.target;
        for (const std::string token : {"{service}", "{port}"}) {
            const std::size_t at = target.find(token);
            if (at != std::string::npos)
                target.replace(at, token.size(), token == "{port}" ? std::to_string(service.httpPort()) : serviceHost);
        }
        Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", proxy.port()));
        // The 20-second receive timeout bounds each read, and the 60-second Watchdog bounds the
        // whole loop.
        socket.setReceiveTimeout(Poco::Timespan(20, 0));
        // Host always names the service, even for the rows that target another host, so those
        // refusals have to come from the request target.
        const ProxyAnswer answer = ask(socket, c.method + " " + target + " HTTP/1.1\r\nHost: " + serviceHost + "\r\n" +
                                                   authorization(c.credentials) + "\r\n");
        EXPECT_EQ(c.status, answer.status) << answer.head;
        // Counts the expected challenges so they can be matched against the proxy's own counter
        // afterwards.
        challenges += c.status == 407 ? 1 : 0;
        if (c.accepted)
            accepted.push_back(c.credentials);
        if (c.status == 407) {
            EXPECT_EQ("Basic realm=\"fv realm\"", answer.field("Proxy-Authenticate"));
        }
        // After a 200 answer to CONNECT, the same socket becomes a raw byte tunnel to the service.
        if (c.method == "CONNECT" && c.status == 200) {
            // The tunnel carries an ordinary exchange with the service.
            const ProxyAnswer through = ask(socket, "GET /app/fixtures/landing.html HTTP/1.1\r\nHost: " + serviceHost +
                                                        "\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(200, through.status);
            EXPECT_NE(std::string::npos, through.body.find("landing"));
        } else if (c.status == 200) {
            EXPECT_NE(std::string::npos, answer.body.find("landing"));
        }
    }
    EXPECT_EQ(challenges, proxy.challengesSent());
    EXPECT_EQ(accepted, proxy.acceptedCredentials());
    // Every row, refused or not, must appear in the proxy's request list: eight requests in total.
    EXPECT_EQ(std::size(cases), proxy.requests().size());

    // The service got the forwarded request in origin form, without the proxy's fields.
    const auto forwarded = service.log().forPath("/app/fixtures/landing.html");
    // Two requests reached this path: the "forwarded" row and the GET sent through the tunnel. The
    // forwarded one came first, so it is element 0.
    ASSERT_EQ(2u, forwarded.size());
    EXPECT_EQ("/app/fixtures/landing.html?x=1", forwarded[0].target);
    EXPECT_FALSE(forwarded[0].headers.has("Proxy-Authorization"));
    // The proxy must set Connection: close on the request it forwards.
    EXPECT_EQ("close", forwarded[0].headers.get("Connection"));
}

// After a 407, the connection must stay usable so that the client can send the same request again
// with credentials.
TEST(ConnectProxy, AChallengedClientMayRetryOnTheSameConnection)
{
    Watchdog watchdog("proxy retry");
    TestService service;
    const std::string serviceHost = "127.0.0.1:" + std::to_string(service.httpPort());
    // No realm is given here, so the challenge must carry the proxy's default realm.
    ConnectProxy proxy(ConnectProxy::Credentials{"user", "secret"});
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", proxy.port()));
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    const std::string request =
        "GET http://" + serviceHost + "/app/fixtures/landing.html HTTP/1.1\r\nHost: " + serviceHost + "\r\n";
    const ProxyAnswer first = ask(socket, request + "\r\n");
    EXPECT_EQ(407, first.status);
    EXPECT_EQ("Basic realm=\"fv-test-proxy\"", first.field("Proxy-Authenticate"));
    // An empty result means the 407 carried no Connection field, so the connection is not
    // announced as closing.
    EXPECT_EQ("", first.field("Connection"));
    const ProxyAnswer second = ask(socket, request + authorization("user:secret") + "\r\n");
    EXPECT_EQ(200, second.status);
    EXPECT_EQ(1, proxy.challengesSent());
    EXPECT_EQ(std::vector<std::string>{"user:secret"}, proxy.acceptedCredentials());
}

// With no credentials configured, a Proxy-Authorization line is neither challenged nor counted as
// accepted, but it is still recorded on the request.
TEST(ConnectProxy, WithoutRequiredCredentialsEveryRequestPasses)
{
    Watchdog watchdog("open proxy");
    TestService service;
    const std::string serviceHost = "127.0.0.1:" + std::to_string(service.httpPort());
    ConnectProxy proxy;
    Poco::Net::StreamSocket socket(Poco::Net::SocketAddress("127.0.0.1", proxy.port()));
    socket.setReceiveTimeout(Poco::Timespan(20, 0));
    const ProxyAnswer answer =
        ask(socket, "GET http://" + serviceHost + "/app/fixtures/landing.html HTTP/1.1\r\nHost: " + serviceHost +
                        "\r\n" + authorization("any:thing") + "\r\n");
    EXPECT_EQ(200, answer.status);
    EXPECT_EQ(0, proxy.challengesSent());
    EXPECT_TRUE(proxy.acceptedCredentials().empty());
    ASSERT_EQ(1u, proxy.requests().size());
    EXPECT_EQ("Basic " + base64("any:thing"), proxy.requests()[0].proxyAuthorization);
}

} // namespace
