/*
 * Turns each bridge message into a GVariant tuple and back, and decides whether two addresses
 * share an origin. Every writer builds a floating value from a fixed type string. Every reader
 * first checks the value against that same string, so the following g_variant_get cannot meet
 * another type. Readers then copy strings into owned fields or, for the view types, keep pointers
 * into the variant. A reply's text is wrapped without copying, and replyPartEnd cuts long replies
 * at character boundaries.
 */
#include "BridgeProtocol.h"

#include <algorithm>
#include <cctype>
#include <memory>

namespace ferrovan::bridge {

namespace {

// Each shape is the one type both sides agree on; a query, for example, is bridge name, request
// id, request, persistent flag, frame address and main-frame flag. A writer and its reader must
// change together, or every message of that kind is refused.
constexpr const char* kQueryShape = "(stsbsb)";
constexpr const char* kCancelShape = "(t)";
constexpr const char* kReplyShape = "(yis)";
constexpr const char* kReplyPartShape = "(ts)";
constexpr const char* kMoreShape = "(tb)";
constexpr const char* kSetupShape = "(assb)";
constexpr const char* kConsoleShape = "(yssu)";

std::string lowered(std::string text)
{
    // Passing through unsigned char makes a byte above 127 a valid argument to tolower.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

int defaultPort(const std::string& scheme)
{
    // Only called with http or https, so anything but https gets 80.
    return scheme == "https" ? 443 : 80;
}

// The digits of a port, or -1 when they are not one.
int parsePort(const std::string& digits)
{
    // Five digits at most cannot overflow int: the largest, 99999, is then refused by the range
    // check, and "080" gives 80.
    if (digits.empty() || digits.size() > 5)
        return -1;
    int port = 0;
    for (char c : digits) {
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return -1;
        port = port * 10 + (c - '0');
    }
    return port <= 65535 ? port : -1;
}

bool hasShape(GVariant* value, const char* shape)
{
    return value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE(shape));
}

} // namespace

WebOrigin parseWebOrigin(const std::string& url)
{
    WebOrigin origin;
    const std::size_t colon = url.find(':');
    if (colon == std::string::npos)
        return origin;
    const std::string scheme = lowered(url.substr(0, colon));
    if ((scheme != "http" && scheme != "https") || url.compare(colon + 1, 2, "//") != 0)
        return origin;
    const std::size_t start = colon + 3;
    // A backslash ends the authority as a slash does in the page's own parser.
    const std::size_t end = std::min(url.find_first_of("/\\?#", start), url.size());
    std::string authority = url.substr(start, end - start);
    // The last @ ends any user part, so "a@b@host" keeps host.
    const std::size_t at = authority.rfind('@');
    if (at != std::string::npos)
        authority.erase(0, at + 1);

    std::string host;
    std::string port;
    // A bracketed host: "[::1]:8080" gives host [::1] and port 8080, while "[::1]x" is refused.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string::npos)
            return origin;
        host = authority.substr(0, close + 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return origin;
        port = rest.empty() ? std::string() : rest.substr(1);
    } else {
        // Without a colon substr takes the whole authority; "example.com:" leaves an empty port,
        // so the scheme's default is used.
        const std::size_t portColon = authority.rfind(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string::npos)
            port = authority.substr(portColon + 1);
    }
    if (host.empty())
        return origin;
    origin.port = port.empty() ? defaultPort(scheme) : parsePort(port);
    // Port 0 and parsePort's -1 both leave the origin invalid.
    if (origin.port <= 0)
        return origin;
    origin.scheme = scheme;
    origin.host = lowered(host);
    origin.valid = true;
    return origin;
}

bool sameWebOrigin(const WebOrigin& a, const WebOrigin& b)
{
    // Two invalid origins are never the same, so an unparsable address never matches.
    return a.valid && b.valid && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

bool sameWebOrigin(const std::string& urlA, const std::string& urlB)
{
    return sameWebOrigin(parseWebOrigin(urlA), parseWebOrigin(urlB));
}

GVariant* toVariant(const QueryMessage& message)
{
    return g_variant_new(kQueryShape, message.bridge.c_str(), static_cast<guint64>(message.requestId),
                         message.request.c_str(), static_cast<gboolean>(message.persistent), message.frameUrl.c_str(),
                         static_cast<gboolean>(message.mainFrame));
}

GVariant* toVariant(const CancelMessage& message)
{
    return g_variant_new(kCancelShape, static_cast<guint64>(message.requestId));
}

GVariant* toVariant(const ReplyMessage& reply)
{
    GVariant* text = nullptr;
    if (const std::shared_ptr<const std::string>& shared = reply.text.shared()) {
        // A string's serialised form is its bytes and their terminating nul, which std::string
        // keeps: the bytes hold a share of the text, and nothing is copied or scanned here.
        using Held = std::shared_ptr<const std::string>;
        // The heap copy of the shared pointer keeps the string alive until GLib frees the bytes;
        // release() hands it to the free function only once the bytes exist.
        auto held = std::make_unique<Held>(shared);
        GBytes* bytes = g_bytes_new_with_free_func(
            shared->c_str(), shared->size() + 1, [](gpointer data) { std::unique_ptr<Held>(static_cast<Held*>(data)); },
            held.get());
        held.release();
        text = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, FALSE);
        g_bytes_unref(bytes);
    } else {
        // A null text, which is how an empty one is held, becomes the empty string.
        text = g_variant_new_string("");
    }
    return g_variant_new("(yi@s)", static_cast<guchar>(reply.kind), static_cast<gint32>(reply.code), text);
}

GVariant* toVariant(const ReplyPart& part)
{
    return g_variant_new(kReplyPartShape, static_cast<guint64>(part.token), part.text.c_str());
}

GVariant* toVariant(const MoreMessage& message)
{
    return g_variant_new(kMoreShape, static_cast<guint64>(message.token), static_cast<gboolean>(message.wanted));
}

std::size_t replyPartEnd(const std::string& text, std::size_t offset, std::size_t maxBytes)
{
    // For "aaa" followed by é (C3 A9), offset 0 and maxBytes 4, the limit is 4. Byte 4 is A9, a
    // continuation, so end backs up to 3 and the part is "aaa". The floor of 4 bytes lets a part
    // hold any whole character.
    const std::size_t limit = std::min(text.size(), offset + std::max<std::size_t>(maxBytes, 4));
    std::size_t end = limit;
    // Back to the first byte of the character the limit falls in.
    while (end < text.size() && end > offset && (static_cast<unsigned char>(text[end]) & 0xC0u) == 0x80u)
        --end;
    // If only continuation bytes lie between offset and limit, the cut falls at the limit.
    return end > offset ? end : limit;
}

GVariant* toVariant(const ExtensionSetup& setup)
{
    GVariantBuilder names;
    g_variant_builder_init(&names, G_VARIANT_TYPE("as"));
    for (const std::string& name : setup.bridgeNames)
        g_variant_builder_add(&names, "s", name.c_str());
    // The "as" slot takes the builder and ends it, so no separate clear is needed.
    return g_variant_new(kSetupShape, &names, setup.webAppUrl.c_str(), static_cast<gboolean>(setup.forwardConsole));
}

GVariant* toVariant(const ConsoleMessage& message)
{
    return g_variant_new(kConsoleShape, static_cast<guchar>(message.level), message.text.c_str(),
                         message.source.c_str(), static_cast<guint32>(message.line));
}

const std::string& ReplyText::str() const
{
    // A null text reads as this static empty string, so a reference can always be returned.
    static const std::string empty;
    return m_text ? *m_text : empty;
}

bool fromVariant(GVariant* value, QueryMessage& message)
{
    if (!hasShape(value, kQueryShape))
        return false;
    const char* bridge = nullptr;
    guint64 requestId = 0;
    const char* request = nullptr;
    gboolean persistent = FALSE;
    const char* frameUrl = nullptr;
    gboolean mainFrame = FALSE;
    // The & forms borrow pointers into the variant; QueryMessage copies them before returning.
    g_variant_get(value, "(&st&sb&sb)", &bridge, &requestId, &request, &persistent, &frameUrl, &mainFrame);
    message = QueryMessage{bridge, requestId, request, persistent != FALSE, frameUrl, mainFrame != FALSE};
    return true;
}

bool fromVariant(GVariant* value, CancelMessage& message)
{
    if (!hasShape(value, kCancelShape))
        return false;
    guint64 requestId = 0;
    g_variant_get(value, kCancelShape, &requestId);
    message.requestId = requestId;
    return true;
}

bool fromVariant(GVariant* value, ReplyView& reply)
{
    if (!hasShape(value, kReplyShape))
        return false;
    guchar kind = 0;
    gint32 code = 0;
    const char* text = nullptr;
    g_variant_get(value, "(yi&s)", &kind, &code, &text);
    // A kind byte above Dropped, 3 or more, is refused rather than cast.
    if (kind > static_cast<guchar>(ReplyKind::Dropped))
        return false;
    reply = ReplyView{static_cast<ReplyKind>(kind), code, text};
    return true;
}

bool fromVariant(GVariant* value, ReplyPartView& part)
{
    if (!hasShape(value, kReplyPartShape))
        return false;
    guint64 token = 0;
    const char* text = nullptr;
    g_variant_get(value, "(t&s)", &token, &text);
    part = ReplyPartView{token, text};
    return true;
}

bool fromVariant(GVariant* value, MoreMessage& message)
{
    if (!hasShape(value, kMoreShape))
        return false;
    guint64 token = 0;
    gboolean wanted = FALSE;
    g_variant_get(value, kMoreShape, &token, &wanted);
    message = MoreMessage{token, wanted != FALSE};
    return true;
}

bool fromVariant(GVariant* value, ReplyMessage& reply)
{
    ReplyView view;
    if (!fromVariant(value, view))
        return false;
    // Built from const char*, the text is copied into a new shared string, so the message outlives
    // the variant.
    reply = ReplyMessage{view.kind, view.code, view.text};
    return true;
}

bool fromVariant(GVariant* value, ExtensionSetup& setup)
{
    if (!hasShape(value, kSetupShape))
        return false;
    GVariantIter* names = nullptr;
    const char* webAppUrl = nullptr;
    gboolean forwardConsole = FALSE;
    // The as slot yields a new iterator, freed below once the names are copied.
    g_variant_get(value, "(as&sb)", &names, &webAppUrl, &forwardConsole);
    // Assigned whole first, so names from an earlier setup do not remain.
    setup = ExtensionSetup{{}, webAppUrl, forwardConsole != FALSE};
    const char* name = nullptr;
    while (g_variant_iter_next(names, "&s", &name))
        setup.bridgeNames.emplace_back(name);
    g_variant_iter_free(names);
    return true;
}

bool fromVariant(GVariant* value, ConsoleMessage& message)
{
    if (!hasShape(value, kConsoleShape))
        return false;
    guchar level = 0;
    const char* text = nullptr;
    const char* source = nullptr;
    guint32 line = 0;
    g_variant_get(value, "(y&s&su)", &level, &text, &source, &line);
    // Levels above Error, 5 or more, are refused.
    if (level > static_cast<guchar>(ConsoleLevel::Error))
        return false;
    message = ConsoleMessage{static_cast<ConsoleLevel>(level), text, source, line};
    return true;
}

} // namespace ferrovan::bridge
