/*
 * Tests the progress-bar bridge handler by sending it bridge queries through a router stub and
 * recording what reaches a fake bar. A handler is created per case and may be given a BarRecorder
 * through setProgressBar; answers are checked for their text, success flag and code, and the
 * recorder's call list shows what the bar received. The static applyColor and applyStyle helpers
 * are called directly on parsed JSON to check how colours and styles are read. Each test sends the
 * logger to its own temporary file so log text can be searched, and destroys the logger singleton
 * afterwards.
 */
#include "QueryRouterStub.h"
#include "bridge/IProgressBarBridge.h"
#include "bridge/IQueryHandler.h"
#include "bridge/InvalidJsonBridgeParam.h"
#include "bridge/QueryHandlerProgressBar.h"
#include "shell/FerrovanLogger.h"
#include "shell/GlobalProgressBar.h"

#include "support/fixtures/TestEnvironment.h"

#include <Poco/Any.h>
#include <Poco/Exception.h>

#include <gtest/gtest.h>
#include <json/value.h>

#include "support/fixtures/JsonText.h"

#include <string>
#include <vector>

namespace {

using ferrovan::CQueryHandlerProgressBar;
using ferrovan::ProgressBarColor;
using ferrovan::ProgressBarStyle;
using fv_test::bridgeRequest;
using fv_test::QueryRouterStub;
using Calls = std::vector<std::string>;

// Every refused query answers with this prefix, then the function name, ",  param: " with two
// spaces, and the parameter at fault, as the case tables spell it out.
const std::string kFailure = "Exception caught when executing query handler: Json arg is missing or has wrong "
                             "format. Func: ferrovan::CQueryHandlerProgressBar::";

// The dock's bar, recording its calls as "visible 1", "state 3", "value 40", "style".
class BarRecorder : public ferrovan::IGlobalProgressBar {
public:
    // std::to_string on a bool gives "1" or "0", so the expected calls read "visible 1" and
    // "visible 0".
    void setVisible(bool visible) override { calls.push_back("visible " + std::to_string(visible)); }
    void setState(int state) override { calls.push_back("state " + std::to_string(state)); }
    void setValue(unsigned percent) override { calls.push_back("value " + std::to_string(percent)); }
    // Hands out the member itself, so changes made through this reference leave no entry in calls;
    // only setStyle records one.
    ProgressBarStyle& getStyle() override { return style; }
    void setStyle(const ProgressBarStyle& s) override
    {
        style = s;
        calls.push_back("style");
    }

    Calls calls;
    ProgressBarStyle style;
};

// Formats a colour as "red,green,blue" so the cases can compare colours as strings such as
// "0,191,255".
std::string colorText(const ProgressBarColor& c)
{
    return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue);
}

class QueryHandlerProgressBarTest : public ::testing::Test {
protected:
    // Each test gets a fresh log file in its own temp directory; TearDown destroys the logger
    // singleton so the next test starts over with a new file.
    void SetUp() override { ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log")); }
    void TearDown() override { ferrovan::CFerrovanLogger::destroyInstance(); }

    std::string logText() const { return fv_test::readFile(m_dir.file("fv_app.log")); }

    fv_test::TempDir m_dir;
};

TEST_F(QueryHandlerProgressBarTest, OffersItselfAsTheBarsBridgeOnly)
{
    CQueryHandlerProgressBar handler;
    ferrovan::IQueryHandler& asHandler = handler;

    // The bridge id yields a Poco::Any holding an IProgressBarBridge pointer. The static_cast
    // matters because a base-class pointer need not share the handler's address.
    const Poco::Any bridge = asHandler.getInterface(ferrovan::kProgressBarBridgeInterface);
    ASSERT_FALSE(bridge.empty());
    EXPECT_EQ(Poco::AnyCast<ferrovan::IProgressBarBridge*>(bridge),
              static_cast<ferrovan::IProgressBarBridge*>(&handler));
    // Any other interface id, zero included, yields an empty Any.
    for (int other : {1, 2, 4, 0, 16})
        EXPECT_TRUE(asHandler.getInterface(other).empty()) << other;

    QueryRouterStub router(handler);
    // The method list is a JSON array in alphabetical order, followed by a newline.
    EXPECT_EQ(router.sendOnce(bridgeRequest("supportedMethods")).text,
              R"(["setProgress","setState","setStyle","setVisible","supportedMethods"])"
              "\n");
}

TEST_F(QueryHandlerProgressBarTest, PassesWellFormedValuesToTheBarAndRefusesTheRest)
{
    struct Case {
        std::string method;
        std::string parameters;
        std::string call;    // the bar's call; empty when the query fails
        std::string refused; // the function and parameter the failure names
    };
    // Only JSON booleans count for visible. state takes the exact lower-case names.
    // percentTransferred takes whole numbers from 0 to 4294967295, including 7.0, and refuses
    // negatives, fractions, strings and booleans. A non-object parameter names "parameters".
    const std::vector<Case> cases = {
        {"setVisible", R"({"visible":true})", "visible 1", ""},
        {"setVisible", R"({"visible":false})", "visible 0", ""},
        {"setVisible", R"({"visible":1})", "", "setVisible,  param: visible"},
        {"setVisible", "{}", "", "setVisible,  param: visible"},
        {"setState", R"({"state":"normal"})", "state 1", ""},
        {"setState", R"({"state":"error"})", "state 2", ""},
        {"setState", R"({"state":"pause"})", "state 3", ""},
        {"setState", R"({"state":"paused"})", "", "setState,  param: state"},
        {"setState", R"({"state":"Normal"})", "", "setState,  param: state"},
        {"setState", R"({"state":2})", "", "setState,  param: state"},
        {"setProgress", R"({"percentTransferred":40})", "value 40", ""},
        // Not clamped here: the bar shows anything above 100 as full.
        {"setProgress", R"({"percentTransferred":150})", "value 150", ""},
        {"setProgress", R"({"percentTransferred":7.0})", "value 7", ""},
        {"setProgress", R"({"percentTransferred":4294967295})", "value 4294967295", ""},
        {"setProgress", R"({"percentTransferred":4294967296})", "", "setProgress,  param: percentTransferred"},
        {"setProgress", R"({"percentTransferred":-1})", "", "setProgress,  param: percentTransferred"},
        {"setProgress", R"({"percentTransferred":12.5})", "", "setProgress,  param: percentTransferred"},
        {"setProgress", R"({"percentTransferred":"5"})", "", "setProgress,  param: percentTransferred"},
        {"setProgress", R"({"percentTransferred":true})", "", "setProgress,  param: percentTransferred"},
        {"setProgress", "[40]", "", "setProgress,  param: parameters"},
    };
    // A new bar and handler for each case, so the recorded calls belong to this query alone.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.parameters);
        BarRecorder bar;
        CQueryHandlerProgressBar handler;
        handler.setProgressBar(&bar);
        QueryRouterStub router(handler);

        const fv_test::QueryAnswer answer = router.sendOnce(bridgeRequest(c.method, c.parameters));

        // A query that is accepted answers JSON null and a newline, and makes exactly one call on
        // the bar.
        if (c.refused.empty()) {
            EXPECT_EQ(answer.text, "null\n");
            EXPECT_EQ(bar.calls, Calls{c.call});
        } else {
            // A refused query fails with code -1 and leaves the bar untouched, so parameters are
            // checked before the bar is called.
            EXPECT_FALSE(answer.success);
            EXPECT_EQ(answer.code, -1);
            EXPECT_EQ(answer.text, kFailure + c.refused);
            EXPECT_TRUE(bar.calls.empty());
        }
    }
}

// With no bar set, well-formed queries still answer null and bad ones are still refused. setStyle
// answers null too and logs that no bar is set.
TEST_F(QueryHandlerProgressBarTest, WithoutABarTheMethodsStillCheckTheirParameters)
{
    CQueryHandlerProgressBar handler;
    QueryRouterStub router(handler);

    EXPECT_EQ(router.sendOnce(bridgeRequest("setVisible", R"({"visible":true})")).text, "null\n");
    EXPECT_EQ(router.sendOnce(bridgeRequest("setProgress", R"({"percentTransferred":3})")).text, "null\n");
    EXPECT_EQ(router.sendOnce(bridgeRequest("setState", R"({"state":"x"})")).text,
              kFailure + "setState,  param: state");
    EXPECT_EQ(router.sendOnce(bridgeRequest("setStyle", R"({"frame":{"color":"#000000"}})")).text, "null\n");
    EXPECT_NE(logText().find("ferrovan::CQueryHandlerProgressBar::setStyle: Progress bar is not set!"),
              std::string::npos)
        << logText();
}

// Styling is unsupported here, so every setStyle answers null and only logs, even with a bad
// colour, a wrong type, an array or empty parameters; the bar gets no call.
TEST_F(QueryHandlerProgressBarTest, TheDesktopsBarCannotBeStyledSoStylesAreOnlyLogged)
{
    BarRecorder bar;
    CQueryHandlerProgressBar handler;
    handler.setProgressBar(&bar);
    QueryRouterStub router(handler);
    // Guards the test's premise: on a platform that can style the bar, these expectations would
    // not hold.
    ASSERT_FALSE(ferrovan::isProgressBarStylingSupported());

    for (const std::string& parameters : {std::string(R"({"frame":{"lineWidthPx":5,"color":"#zz0000"}})"),
                                          std::string(R"({"stateColors":7})"), std::string("[1]"), std::string()})
        EXPECT_EQ(router.sendOnce(bridgeRequest("setStyle", parameters)).text, "null\n") << parameters;

    EXPECT_TRUE(bar.calls.empty());
    EXPECT_NE(logText().find("ferrovan::CQueryHandlerProgressBar::setStyle: Progress bar styling is not supported by "
                             "the platform!"),
              std::string::npos)
        << logText();
}

// Hex text is read in either case. A number is read as 0xRRGGBB: 49151 is 0x00BFFF, giving
// 0,191,255, and -1 gives all 255. Object members keep their low byte, so 257→1, 512→0 and 2.0→2.
// A string of the wrong length or without '#' logs a warning and changes nothing, and booleans,
// null, 4294967295 and arrays change nothing silently.
TEST_F(QueryHandlerProgressBarTest, ColoursComeAsObjectsNumbersOrHashedHexText)
{
    struct Case {
        std::string value;
        std::string color;   // afterwards; from 1,2,3
        std::string warning; // logged; empty for none
    };
    const std::vector<Case> cases = {
        {"\"#00bfff\"", "0,191,255", ""},
        {"\"#00BFFF\"", "0,191,255", ""},
        {"49151", "0,191,255", ""},
        {"-1", "255,255,255", ""},
        {R"({"r":0,"g":191,"b":255})", "0,191,255", ""},
        {R"({"r":257,"g":512,"b":2.0})", "1,0,2", ""},
        {"\"00bfff\"", "1,2,3", "Color string specified doesn't have length of 7"},
        {"\"x00bfff\"", "1,2,3", "Color string specified doesn't start with #"},
        {"true", "1,2,3", ""},
        {"null", "1,2,3", ""},
        {"4294967295", "1,2,3", ""},
        {"[0,191,255]", "1,2,3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // Starting from 1,2,3 shows whether applyColor changed the colour at all.
        ProgressBarColor color{1, 2, 3};
        CQueryHandlerProgressBar::applyColor(fv_test::parseJson(c.value), color);
        EXPECT_EQ(colorText(color), c.color);
        if (!c.warning.empty()) {
            EXPECT_NE(logText().find(c.warning), std::string::npos) << logText();
        }
    }
}

// A colour object with a member that is missing, negative or not a number throws
// CInvalidJsonBridgeParam naming colorObjectToFv and that member. A 7-character string with
// non-hex digits, a space or '+' among them, throws Poco::SyntaxException instead.
TEST_F(QueryHandlerProgressBarTest, AColourThatCannotBeReadFailsNamingWhatIsWrong)
{
    struct Case {
        std::string value;
        std::string parameter; // empty: not hexadecimal
    };
    const std::vector<Case> cases = {
        {R"({"r":0,"g":191})", "b"},
        {R"({"r":-1,"g":0,"b":0})", "r"},
        {R"({"r":0,"g":"1","b":0})", "g"},
        {"\"#zz0000\"", ""},
        {"\"#00 0ff\"", ""},
        {"\"#+f0000\"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        ProgressBarColor color{1, 2, 3};
        if (c.parameter.empty()) {
            EXPECT_THROW(CQueryHandlerProgressBar::applyColor(fv_test::parseJson(c.value), color),
                         Poco::SyntaxException);
        } else {
            try {
                CQueryHandlerProgressBar::applyColor(fv_test::parseJson(c.value), color);
                ADD_FAILURE() << "no failure";
            } catch (const ferrovan::CInvalidJsonBridgeParam& e) {
                EXPECT_EQ(std::string(e.what()), "Json arg is missing or has wrong format. Func: "
                                                 "ferrovan::CQueryHandlerProgressBar::colorObjectToFv,  param: " +
                                                     c.parameter);
            }
        }
        // Whatever is thrown, the colour is left as it was.
        EXPECT_EQ(colorText(color), "1,2,3");
    }
}

TEST_F(QueryHandlerProgressBarTest, AStyleChangesTheFrameAndTheStatesItNames)
{
    ProgressBarStyle style;
    // Removing the pause entry shows that applyStyle adds an entry for a state named in the input.
    style.stateColors.erase(ferrovan::kProgressStatePause);

    CQueryHandlerProgressBar::applyStyle(
        fv_test::parseJson(R"({"frame":{"lineWidthPx":300,"rounded":false,"color":"#010203"},)"
                           R"("stateColors":{"warning":"#ffffff","error":16711935,"pause":{"r":4,"g":5,"b":6}}})"),
        style);

    // 300 does not fit in a byte; 300 - 256 leaves 44.
    EXPECT_EQ(style.lineWidthPx, 44); // its low byte
    EXPECT_FALSE(style.rounded);
    EXPECT_EQ(colorText(style.color), "1,2,3");
    // "warning" is not a state, so it adds nothing; the three entries are normal, error and the
    // pause entry added back. Normal is not named in the input and keeps its value, and error's
    // 16711935 is 0xFF00FF.
    EXPECT_EQ(style.stateColors.size(), 3u) << "an unknown state is no entry";
    EXPECT_EQ(colorText(style.stateColors[ferrovan::kProgressStateNormal]), "0,191,255");
    EXPECT_EQ(colorText(style.stateColors[ferrovan::kProgressStateError]), "255,0,255");
    EXPECT_EQ(colorText(style.stateColors[ferrovan::kProgressStatePause]), "4,5,6");

    // Members of the wrong type leave the style as it was.
    const ProgressBarStyle before = style;
    // A negative width, a string for rounded and an array for stateColors are each ignored, and no
    // exception is expected.
    CQueryHandlerProgressBar::applyStyle(
        fv_test::parseJson(R"({"frame":{"lineWidthPx":-2,"rounded":"no"},"stateColors":[1]})"), style);
    EXPECT_EQ(style.lineWidthPx, before.lineWidthPx);
    EXPECT_EQ(style.rounded, before.rounded);
    EXPECT_EQ(colorText(style.stateColors[ferrovan::kProgressStateError]), "255,0,255");
}

} // namespace
