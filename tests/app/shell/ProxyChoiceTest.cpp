/*
 * A parameterized test places a proxy in GNOME's settings, in an environment variable, both or
 * neither, optionally with `no_proxy`. For each case it builds the page's browser settings and
 * sends a REST ping through the transfer layer to a loopback HTTPS test service. Both recording
 * CONNECT proxies always run, so the check can tell that the page's `proxyUrl` and the proxy that
 * actually tunnelled the ping are the same one, or that both are absent.
 */
#include "shell/AppEnvironment.h"
#include "shell/BrowserSettings.h"
#include "shell/CommandLineArguments.h"

#include "FixedBundleInfo.h"
#include "ScopedVariable.h"

#include "support/fixtures/GnomeProxySettings.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/TransportTest.h"
#include "support/net/ConnectProxy.h"
#include "support/net/TestCa.h"
#include "support/service/TestService.h"

#include "core/config/FvTransfersGlobalConfig.h"
#include "core/rest/RestApiCallBase.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <optional>
#include <ostream>
#include <string>

namespace {

using fv_test::ConnectProxy;
using fv_test::ScopedVariable;

// This is the proxy the case expects both the page and the transfers to take.
enum class Via { direct, desktop, variables };

// Where a proxy is set, and which one the page and the transfers then take. The web application
// and the service are one HTTPS server on loopback.
struct ProxyChoiceCase {
    // This name becomes the gtest name suffix, so it must stay a valid identifier.
    const char* name;
    bool desktop;         // GNOME's settings name the desktop's proxy
    const char* variable; // set to the variables' proxy; nullptr: none
    const char* noProxy;  // nullptr: unset
    Via via;
};

// The case's name, not its bytes, in test names and messages.
void PrintTo(const ProxyChoiceCase& c, std::ostream* out)
{
    *out << c.name;
}

// This is the exact form the page's `proxyUrl` is compared against.
std::string proxyAddress(const ConnectProxy& proxy)
{
    return "http://127.0.0.1:" + std::to_string(proxy.port());
}

class ProxyChoice : public ::testing::TestWithParam<ProxyChoiceCase> {};

TEST_P(ProxyChoice, ThePageAndTheTransfersTakeTheSameProxy)
{
    const ProxyChoiceCase& c = GetParam();
    // GNOME's proxy settings must be usable here; any text returned fails the test before anything
    // is changed.
    ASSERT_EQ("", fv_test::GnomeProxySettings::unavailable());
    fv_test::prepareProcessEnvironment();
    fv_test::prepareTransportTest();
    // Trusting the test CA lets the HTTPS ping verify through the tunnel.
    fv_transfers::CFvTransfersGlobalConfig::getInstance()->setCaCertificatesFile(fv_test::TestCa::instance().caFile());
    ConnectProxy desktopProxy;
    ConnectProxy variablesProxy;
    std::optional<fv_test::GnomeProxySettings> desktop;
    // The desktop setting exists only while the optional holds it, and only for desktop cases.
    if (c.desktop)
        desktop.emplace(desktopProxy.port());
    std::optional<ScopedVariable> variable;
    if (c.variable)
        variable.emplace(c.variable, proxyAddress(variablesProxy).c_str());
    // `no_proxy` is set or cleared in every case, so a value from the surroundings cannot leak in.
    ScopedVariable noProxy("no_proxy", c.noProxy);

    fv_test::TestServiceOptions options;
    options.http = false;
    options.https = true;
    fv_test::TestService service(options);
    service.routes().add("GET", "/api/ping", [](fv_test::ServiceRequest&, fv_test::ServiceResponse& response) {
        response.setBody(200, "{}", "application/json");
    });
    fv_test::TempDir home;
    // The program's data folder points at a fresh temporary folder.
    ScopedVariable dataHome("XDG_DATA_HOME", home.path().c_str());
    const ferrovan::AppEnvironment environment(new fv_test::FixedBundleInfo(), "/opt/ferrovan/bin/Ferrovan",
                                               {{ferrovan::CommandLineArguments::kAppUrl, service.secureBaseUrl()}});

    const ferrovan::BrowserSettings page = ferrovan::fillBrowserSettings(environment);
    fv_transfers::CRestApiCallBase call(service.secureBaseUrl());
    // Generous: only a hang fails here; a refused tunnel ends at once.
    call.setTimeouts({20000, 20000, 20000});
    Json::Value answer;
    ASSERT_EQ(fv_transfers::dt_success,
              call.sendRequest("/api/ping", Json::Value(), {}, fv_transfers::RestRequestType::Get));
    ASSERT_EQ(fv_transfers::dt_success, call.receiveResponse(answer, false));

    // A null pointer stands for going direct, which expects an empty `proxyUrl` and no request on
    // either proxy.
    const ConnectProxy* taken = c.via == Via::desktop     ? &desktopProxy
                                : c.via == Via::variables ? &variablesProxy
                                                          : nullptr;
    EXPECT_EQ(taken ? proxyAddress(*taken) : std::string(), page.proxyUrl);
    for (const ConnectProxy* proxy : {&desktopProxy, &variablesProxy}) {
        const auto requests = proxy->requests();
        // The taken proxy sees exactly the ping's one tunnel and the other sees none. For example,
        // `BothTakeTheDesktopSetting` gives desktop 1 and variables 0.
        ASSERT_EQ(proxy == taken ? 1u : 0u, requests.size()) << (proxy == &desktopProxy ? "desktop" : "variables");
        if (proxy == taken) {
            // The tunnel's target must be the service's HTTPS port on loopback.
            EXPECT_EQ("CONNECT 127.0.0.1:" + std::to_string(service.httpsPort()) + " HTTP/1.1",
                      requests[0].requestLine);
        }
    }
}

// The desktop's setting comes first; the variables decide only where it names no proxy, as
// libproxy read them (https falls back to http_proxy) with all_proxy last and either case.
INSTANTIATE_TEST_SUITE_P(
    Settings, ProxyChoice,
    ::testing::Values(ProxyChoiceCase{"DesktopSettingOnly", true, nullptr, nullptr, Via::desktop},
                      ProxyChoiceCase{"HttpsVariableOnly", false, "https_proxy", nullptr, Via::variables},
                      ProxyChoiceCase{"UpperCaseVariableOnly", false, "HTTPS_PROXY", nullptr, Via::variables},
                      ProxyChoiceCase{"HttpVariableServesHttps", false, "http_proxy", nullptr, Via::variables},
                      ProxyChoiceCase{"AllProxyVariableOnly", false, "all_proxy", nullptr, Via::variables},
                      ProxyChoiceCase{"BothTakeTheDesktopSetting", true, "https_proxy", nullptr, Via::desktop},
                      ProxyChoiceCase{"NeitherGoesDirect", false, nullptr, nullptr, Via::direct},
                      ProxyChoiceCase{"NoProxyExemptsFromTheVariable", false, "https_proxy", "127.0.0.1", Via::direct},
                      ProxyChoiceCase{"NoProxyStarExemptsEveryHost", false, "https_proxy", "*", Via::direct},
                      ProxyChoiceCase{"NoProxyLeavesTheDesktopSetting", true, nullptr, "localhost,127.0.0.1",
                                      Via::desktop}),
    [](const ::testing::TestParamInfo<ProxyChoiceCase>& info) { return std::string(info.param.name); });

} // namespace
