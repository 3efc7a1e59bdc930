/*
 * Lets the page drive the program's global progress bar: its visibility, state, percentage and,
 * where the platform supports it, its style. Each query checks its parameters through
 * checkedMember, which throws an invalid-parameter error naming the bad member, and then forwards
 * the value to the bar given by setProgressBar. Without a bar the checked value is dropped and
 * null is answered. State names map to the bar's state numbers through stateNumber. setStyle reads
 * the bar's current style, overlays only what the page supplied and writes the whole style back.
 */
#include "bridge/QueryHandlerProgressBar.h"

#include "bridge/InvalidJsonBridgeParam.h"
#include "shell/FerrovanLogger.h"
#include "shell/GlobalProgressBar.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>

#include <cctype>
#include <map>
#include <string>

namespace ferrovan {

namespace {

constexpr const char* kClass = "ferrovan::CQueryHandlerProgressBar::";
// Returned for a name the table lacks. setState refuses it, and applyStyle skips it.
constexpr int kUnknownState = 0;

int stateNumber(const std::string& name)
{
    static const std::map<std::string, int> states{
        {"normal", kProgressStateNormal}, {"error", kProgressStateError}, {"pause", kProgressStatePause}};
    const auto found = states.find(name);
    return found == states.end() ? kUnknownState : found->second;
}

// The member `name` of the parameters' `object`, which must pass `valid`; else the query fails
// naming it.
const Json::Value& checkedMember(const Json::Value& object, const std::string& function, const std::string& name,
                                 bool (Json::Value::*valid)() const)
{
    // A missing member and a member of the wrong type throw the same error.
    const Json::Value* member = object.find(name.data(), name.data() + name.size());
    if (!member || !(member->*valid)())
        throw CInvalidJsonBridgeParam(function, name);
    return *member;
}

std::uint8_t colorByte(const Json::Value& object, const char* name)
{
    // Only an unsigned value passes, and a value above 255 keeps just its low byte, so 300 becomes
    // 44.
    return static_cast<std::uint8_t>(
        checkedMember(object, std::string(kClass) + "colorObjectToFv", name, &Json::Value::isUInt).asUInt() & 0xff);
}

std::uint8_t hexByte(const std::string& text, std::size_t at)
{
    // The callers pass a string of exactly 7 characters, so the pieces at 1, 3 and 5 always hold
    // two characters.
    const std::string piece = text.substr(at, 2);
    // Poco's parser lets blanks and signs through; a colour has two hex digits and nothing else.
    if (!std::isxdigit(static_cast<unsigned char>(piece[0])) || !std::isxdigit(static_cast<unsigned char>(piece[1])))
        throw Poco::SyntaxException("Not a valid hexadecimal integer", piece);
    // Once both characters are known to be hex digits, "7f" parses to 127.
    return static_cast<std::uint8_t>(Poco::NumberParser::parseHex(piece));
}

} // namespace

CQueryHandlerProgressBar::CQueryHandlerProgressBar()
{
    registerMethod("setVisible", &CQueryHandlerProgressBar::setVisible);
    registerMethod("setState", &CQueryHandlerProgressBar::setState);
    registerMethod("setProgress", &CQueryHandlerProgressBar::setProgress);
    registerMethod("setStyle", &CQueryHandlerProgressBar::setStyle);
}

Poco::Any CQueryHandlerProgressBar::getInterface(int id)
{
    if (id == kProgressBarBridgeInterface)
        return static_cast<IProgressBarBridge*>(this);
    return Poco::Any();
}

void CQueryHandlerProgressBar::setProgressBar(IGlobalProgressBar* bar)
{
    m_bar = bar;
}

Json::Value CQueryHandlerProgressBar::setVisible(const Json::Value& parameters)
{
    const std::string function = std::string(kClass) + "setVisible";
    const bool visible =
        checkedMember(parameterObject(parameters, function), function, "visible", &Json::Value::isBool).asBool();
    if (m_bar)
        m_bar->setVisible(visible);
    return Json::Value();
}

Json::Value CQueryHandlerProgressBar::setState(const Json::Value& parameters)
{
    const std::string function = std::string(kClass) + "setState";
    const Json::Value& name =
        checkedMember(parameterObject(parameters, function), function, "state", &Json::Value::isString);
    // Any string other than normal, error or pause maps to the unknown state and fails the query,
    // just as a non-string does.
    const int state = stateNumber(name.asString());
    if (state == kUnknownState)
        throw CInvalidJsonBridgeParam(function, "state");
    if (m_bar)
        m_bar->setState(state);
    return Json::Value();
}

Json::Value CQueryHandlerProgressBar::setProgress(const Json::Value& parameters)
{
    // Passed on as it came: the bar itself shows anything above 100 as full.
    const std::string function = std::string(kClass) + "setProgress";
    // A negative number or a fraction fails the isUInt check.
    const unsigned percent =
        checkedMember(parameterObject(parameters, function), function, "percentTransferred", &Json::Value::isUInt)
            .asUInt();
    if (m_bar)
        m_bar->setValue(percent);
    return Json::Value();
}

Json::Value CQueryHandlerProgressBar::setStyle(const Json::Value& parameters)
{
    const std::string function = std::string(kClass) + "setStyle";
    // Unlike the other setters, a missing bar here is logged as a warning and nothing from the
    // parameters is read.
    if (!m_bar) {
        logProgramLine(Poco::Message::PRIO_WARNING, function + ": Progress bar is not set!");
        return Json::Value();
    }
    if (!isProgressBarStylingSupported()) {
        logProgramLine(Poco::Message::PRIO_INFORMATION,
                       function + ": Progress bar styling is not supported by the platform!");
        return Json::Value();
    }
    // Starting from the current style lets the page change one member, such as a single state
    // colour, without resetting the rest.
    ProgressBarStyle style = m_bar->getStyle();
    applyStyle(parameterObject(parameters, function), style);
    m_bar->setStyle(style);
    return Json::Value();
}

void CQueryHandlerProgressBar::applyStyle(const Json::Value& parameters, ProgressBarStyle& style)
{
    if (!parameters.isObject())
        return;
    const Json::Value& frame = parameters["frame"];
    if (frame.isObject()) {
        // A width above 255 keeps its low byte, as the colour channels do.
        if (frame["lineWidthPx"].isUInt())
            style.lineWidthPx = static_cast<std::uint8_t>(frame["lineWidthPx"].asUInt() & 0xff);
        if (frame["rounded"].isBool())
            style.rounded = frame["rounded"].asBool();
        // When "color" is absent or of another type, applyColor leaves the frame colour as it was.
        applyColor(frame["color"], style.color);
    }
    const Json::Value& stateColors = parameters["stateColors"];
    if (!stateColors.isObject())
        return;
    // Unknown state names are skipped here instead of failing the query as they do in setState.
    for (const std::string& name : stateColors.getMemberNames()) {
        const int state = stateNumber(name);
        if (state != kUnknownState)
            applyColor(stateColors[name], style.stateColors[state]);
    }
}

void CQueryHandlerProgressBar::applyColor(const Json::Value& value, ProgressBarColor& color)
{
    if (value.isObject()) {
        // All three channels are read before the colour is written. A bad channel throws out of
        // setStyle before the bar's setStyle is called, so the bar keeps its old style.
        const ProgressBarColor parsed{colorByte(value, "r"), colorByte(value, "g"), colorByte(value, "b")};
        color = parsed;
    } else if (value.isInt()) {
        // An integer is read as 0xRRGGBB, so 0x3366CC gives r 0x33, g 0x66 and b 0xCC. The top
        // byte is ignored.
        const auto rgb = static_cast<std::uint32_t>(value.asInt());
        color = {static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                 static_cast<std::uint8_t>(rgb)};
    } else if (value.isString()) {
        const std::string text = value.asString();
        // Only the "#RRGGBB" form is used. A wrong length or a missing '#' logs a warning and
        // leaves the colour as it was, while a non-hex digit throws from hexByte and fails the
        // whole query.
        if (text.size() != 7) {
            logProgramLine(Poco::Message::PRIO_WARNING, "Color string specified doesn't have length of 7");
            return;
        }
        if (text[0] != '#') {
            logProgramLine(Poco::Message::PRIO_WARNING, "Color string specified doesn't start with #");
            return;
        }
        const ProgressBarColor parsed{hexByte(text, 1), hexByte(text, 3), hexByte(text, 5)};
        color = parsed;
    }
}

} // namespace ferrovan
