/*
 * Checks the process-wide configuration singleton. It covers setters that ignore empty values, the
 * default user agent, the size contract of the OS version buffer, the log file name, reading
 * PRETTY_NAME from an os-release file, getters racing setters, and proxy choice from environment
 * variables. Every test uses the one instance from getInstance, so the endpoint, credentials and
 * app path one test sets stay for the tests after it. Most proxy tests reset the environment with
 * prepareProcessEnvironment before setting their own variables.
 */
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/config/SystemInfo.h"
#include "core/log/FvTransfersLogger.h"
#include "support/fixtures/TestEnvironment.h"

#include "FvVersion.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

using namespace fv_transfers;

namespace {
// Returns the singleton by reference; each call gives the same object.
CFvTransfersGlobalConfig& config()
{
    return *CFvTransfersGlobalConfig::getInstance();
}
} // namespace

// An empty endpoint or user agent leaves the previous value in place, but an empty app path clears
// it. A wide path with a character outside the basic plane comes back unchanged.
TEST(GlobalConfig, EmptyValuesKeepEndpointAndUserAgentButClearThePath)
{
    config().setRestEndPointUrl("https://one.example");
    config().setRestEndPointUrl("");
    EXPECT_EQ("https://one.example", config().getRestEndPointUrl());

    config().setUserAgent("Agent/1");
    config().setUserAgent("");
    EXPECT_EQ("Agent/1", config().getUserAgent());

    config().setAppFilesPath(L"/x/\U0001F600");
    EXPECT_EQ(L"/x/\U0001F600", config().getAppFilesPath());
    config().setAppFilesPath(L"");
    EXPECT_EQ(L"", config().getAppFilesPath());
}

// The expected form is "fv-transfers <version> - <OS product name>". rfind with position 0 checks
// that the version text starts with "Linux ".
TEST(GlobalConfig, DefaultUserAgentNamesVersionAndSystem)
{
    EXPECT_EQ(std::string("fv-transfers ") + FV_VERSION_STRING + " - " + CSystemInfo::getInstance().getOsProductName(),
              config().getUserAgent());
    EXPECT_FALSE(CSystemInfo::getInstance().getOsProductName().empty());
    EXPECT_EQ(0u, CSystemInfo::getInstance().getOsVersionText().rfind("Linux ", 0));
}

// size goes in as the buffer's capacity and comes back as the text length in every case. The call
// succeeds only if size exceeds the length, leaving room for the terminator; for example, text of
// 40 chars fails at 40 and succeeds at 41. Filling the buffer with 'Z' shows that a failed call
// writes nothing.
TEST(GlobalConfig, OsVersionStringNeedsRoomForTheTerminator)
{
    const std::string text = CSystemInfo::getInstance().getOsVersionText();
    const int length = static_cast<int>(text.size());
    char buffer[256];
    struct Case {
        int size;
        bool ok;
    };
    for (const Case& c : {Case{0, false}, Case{length, false}, Case{length + 1, true}, Case{255, true}}) {
        int size = c.size;
        std::fill(std::begin(buffer), std::end(buffer), 'Z');
        EXPECT_EQ(c.ok, config().getOsVersionString(buffer, size)) << c.size;
        EXPECT_EQ(length, size);
        if (c.ok)
            EXPECT_EQ(text, std::string(buffer));
        else
            EXPECT_EQ('Z', buffer[0]);
    }
}

TEST(GlobalConfig, FirstLogFileNameIsTheFileTheLoggerWrites)
{
    config().setAppFilesPath(L"");
    // With an empty app path, the config must name the same file the logger writes.
    EXPECT_EQ(getLogFilePath(), config().getFirstLogFileName());
}

// The PRETTY_NAME value is read whether it uses double quotes, single quotes or none. A file
// without the key, or a missing file, gives an empty string.
TEST(SystemInfo, PrettyNameFromOsRelease)
{
    fv_test::TempDir dir;
    struct Case {
        const char* content;
        const char* expected;
    };
    const Case cases[] = {
        {"NAME=\"Debian\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n", "Debian GNU/Linux 12 (bookworm)"},
        {"PRETTY_NAME='Single quoted'\n", "Single quoted"},
        {"PRETTY_NAME=Bare\n", "Bare"},
        {"NAME=NoPretty\n", ""},
    };
    for (const Case& c : cases) {
        fv_test::writeFile(dir.file("os-release"), c.content);
        EXPECT_EQ(c.expected, CSystemInfo::readPrettyName(dir.file("os-release")));
    }
    EXPECT_EQ("", CSystemInfo::readPrettyName(dir.file("missing")));
}

TEST(GlobalConfig, GettersAreSafeWhileSettersRun)
{
    // Credentials and user agent are rewritten 2000 times while the main thread reads the user
    // agent.
    std::thread writer([] {
        for (int i = 0; i < 2000; ++i) {
            config().setProxyCredentials("user" + std::to_string(i), "pw");
            config().setUserAgent("agent-" + std::to_string(i) + std::string(40, 'a'));
        }
    });
    for (int i = 0; i < 2000; ++i)
        EXPECT_EQ(0u, config().getUserAgent().find_first_of("af"));
    writer.join();
}

// What the proxy variables give for one URL where the desktop names no proxy. The REST endpoint
// is always https://rest.example, so a lookup that asked for it instead of the URL would be caught.
struct ProxyLookupCase {
    const char* name;
    std::string url; // empty: the no-argument lookup
    bool viaProxy;   // through http://127.0.0.1:3128
    // Applied with setenv, after prepareProcessEnvironment, in the order listed.
    std::vector<std::pair<const char*, const char*>> variables;
};

// The case's name, not its bytes, in test names and messages.
void PrintTo(const ProxyLookupCase& c, std::ostream* out)
{
    *out << c.name;
}

// Each instance gets one ProxyLookupCase.
class ProxyLookup : public ::testing::TestWithParam<ProxyLookupCase> {};

TEST_P(ProxyLookup, GivesTheProxyTheVariablesNameForTheUrl)
{
    const ProxyLookupCase& c = GetParam();
    // The lookup reads the environment set here; every variable is set or cleared.
    fv_test::prepareProcessEnvironment();
    for (const auto& variable : c.variables)
        ::setenv(variable.first, variable.second, 1);
    config().setRestEndPointUrl("https://rest.example");

    ProxyConfig proxy;
    // An empty url picks the overload without a URL, which looks up the REST endpoint set just
    // above.
    EXPECT_EQ(c.viaProxy, c.url.empty() ? config().getProxyConfig(proxy) : config().getProxyConfig(proxy, c.url));
    // A direct answer leaves the proxy URI empty.
    EXPECT_EQ(c.viaProxy ? "http://127.0.0.1:3128" : "", proxy.proxyUri.toString());
}

const char* const kProxy = "http://127.0.0.1:3128";
const char* const kOther = "http://127.0.0.1:9";

// The cases show the following rules. Lower-case names win over upper-case ones. An empty value
// counts as unset, so http_proxy is used ahead of all_proxy. https_proxy does not apply to http
// URLs. A value with no scheme is read as http. NO_PROXY entries are split at commas, trimmed of
// spaces, and cover subdomains. The last argument names each instance after its case.
INSTANTIATE_TEST_SUITE_P(
    Variables, ProxyLookup,
    ::testing::Values(
        ProxyLookupCase{"NoVariablesMeanDirect", "https://127.0.0.1:1/x", false, {}},
        ProxyLookupCase{"TargetUrlExcludedByNoProxyIsDirect",
                        "https://storage.internal/object",
                        false,
                        {{"https_proxy", kProxy}, {"no_proxy", "storage.internal"}}},
        ProxyLookupCase{"NoProxyCoversSubdomains",
                        "https://eu.storage.internal/object",
                        false,
                        {{"https_proxy", kProxy}, {"NO_PROXY", " other.example, storage.internal"}}},
        ProxyLookupCase{"RestEndpointNotExcludedTakesTheProxy",
                        "",
                        true,
                        {{"https_proxy", kProxy}, {"no_proxy", "storage.internal"}}},
        ProxyLookupCase{
            "LowerCaseNameComesFirst", "https://s.example/o", true, {{"HTTPS_PROXY", kOther}, {"https_proxy", kProxy}}},
        ProxyLookupCase{"EmptyValueCountsAsUnset",
                        "https://s.example/o",
                        true,
                        {{"https_proxy", ""}, {"http_proxy", kProxy}, {"all_proxy", kOther}}},
        ProxyLookupCase{
            "HttpsProxyIsNotForHttp", "http://s.example/o", true, {{"https_proxy", kOther}, {"all_proxy", kProxy}}},
        ProxyLookupCase{
            "ValueWithoutSchemeIsAnHttpProxy", "https://s.example/o", true, {{"https_proxy", "127.0.0.1:3128"}}}),
    [](const ::testing::TestParamInfo<ProxyLookupCase>& info) { return std::string(info.param.name); });

// The credentials leave the proxy's URI for the fields; the password keeps its colons.
TEST(ProxyConfig, UserInfoOfTheProxySplitsAtTheFirstColon)
{
    // Clears variables left by earlier tests, so only https_proxy decides.
    fv_test::prepareProcessEnvironment();
    ::setenv("https_proxy", "http://u:p:q@127.0.0.1:3128", 1);
    // With no stored credentials, only the user info in the proxy's URI fills the fields.
    config().setProxyCredentials("", "");
    ProxyConfig proxy;
    ASSERT_TRUE(config().getProxyConfig(proxy, "https://storage.example/o"));
    EXPECT_EQ("http://127.0.0.1:3128", proxy.proxyUri.toString());
    EXPECT_EQ("u", proxy.userName);
    EXPECT_EQ("p:q", proxy.password);
}

TEST(ProxyConfig, StoredCredentialsFillOnlyAnEmptyUser)
{
    ::setenv("https_proxy", "http://127.0.0.1:3128", 1);
    // setenv overwrites https_proxy. Stored credentials are used only when the ProxyConfig passed
    // in has an empty user name; a caller's own pair is kept.
    config().setProxyCredentials("stored", "storedpw");

    ProxyConfig empty;
    ASSERT_TRUE(config().getProxyConfig(empty, "https://storage.example/o"));
    EXPECT_EQ("stored", empty.userName);
    EXPECT_EQ("storedpw", empty.password);

    ProxyConfig given;
    given.userName = "mine";
    given.password = "minepw";
    ASSERT_TRUE(config().getProxyConfig(given, "https://storage.example/o"));
    EXPECT_EQ("mine", given.userName);
    EXPECT_EQ("minepw", given.password);
}
