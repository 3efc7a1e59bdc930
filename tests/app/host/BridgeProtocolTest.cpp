#include "host/linux/webext/BridgeProtocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

using namespace ferrovan::bridge;

namespace {

struct OriginCase {
    const char* url;
    bool valid;
    const char* scheme;
    const char* host;
    int port;
};

TEST(BridgeProtocol, ParsesTheOriginOfWebAddressesOnly)
{
    const OriginCase cases[] = {
        {"http://127.0.0.1:8765/app", true, "http", "127.0.0.1", 8765},
        {"HTTP://LocalHost:8765", true, "http", "localhost", 8765},
        {"https://example.org/a?b#c", true, "https", "example.org", 443},
        {"http://example.org/", true, "http", "example.org", 80},
        {"http://example.org:80/", true, "http", "example.org", 80},
        {"http://example.org:0080/", true, "http", "example.org", 80},
        {"http://user:pass@example.org:81/", true, "http", "example.org", 81},
        {"http://[::1]:8765/app", true, "http", "[::1]", 8765},
        {"http://example.org?x=http://127.0.0.1:8765", true, "http", "example.org", 80},
        {"http://example.org#@127.0.0.1:8765", true, "http", "example.org", 80},
        {"http://example.org\\@127.0.0.1:8765/", true, "http", "example.org", 80},
        {"http://example.org:/", true, "http", "example.org", 80},
        {"http://example.org:65536/", false, "", "", 0},
        {"http://example.org:0/", false, "", "", 0},
        {"http://example.org:8a/", false, "", "", 0},
        {"http://[::1/", false, "", "", 0},
        {"http:///app", false, "", "", 0},
        {"http:example.org", false, "", "", 0},
        {"file:///home/user/a.html", false, "", "", 0},
        {"fv-resource://local/loading.html", false, "", "", 0},
        {"about:blank", false, "", "", 0},
        {"data:text/html,<p>", false, "", "", 0},
        {"javascript:alert(1)", false, "", "", 0},
        {"", false, "", "", 0},
    };
    for (const OriginCase& c : cases) {
        SCOPED_TRACE(c.url);
        const WebOrigin origin = parseWebOrigin(c.url);
        EXPECT_EQ(c.valid, origin.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(c.scheme, origin.scheme);
        EXPECT_EQ(c.host, origin.host);
        EXPECT_EQ(c.port, origin.port);
    }
}

TEST(BridgeProtocol, SameOriginNeedsSchemeHostAndPortAlike)
{
    const std::string app = "http://127.0.0.1:8765/app";
    const struct {
        const char* url;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8765/other/page?x=1", true},
        {"http://127.0.0.1:8765", true},
        {"https://127.0.0.1:8765/app", false},
        {"http://localhost:8765/app", false},
        {"http://127.0.0.1:8766/app", false},
        {"http://127.0.0.1/app", false},
        {"about:blank", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(c.same, sameWebOrigin(app, c.url));
    }
    EXPECT_TRUE(sameWebOrigin("http://EXAMPLE.org/", "http://example.ORG:80/x"));
    EXPECT_FALSE(sameWebOrigin("about:blank", "about:blank")) << "no origin is never the same as itself";
}

template <class Message> Message roundTrip(const Message& message)
{
    GVariant* value = g_variant_ref_sink(toVariant(message));
    Message read;
    EXPECT_TRUE(fromVariant(value, read));
    g_variant_unref(value);
    return read;
}

TEST(BridgeProtocol, MessagesReadBackAsWritten)
{
    const QueryMessage query =
        roundTrip(QueryMessage{"nativeAppBridge_IPC", 42, "{\"method\":\"x\"}", true, "http://127.0.0.1:1/app", true});
    EXPECT_EQ("nativeAppBridge_IPC", query.bridge);
    EXPECT_EQ(42u, query.requestId);
    EXPECT_EQ("{\"method\":\"x\"}", query.request);
    EXPECT_TRUE(query.persistent);
    EXPECT_EQ("http://127.0.0.1:1/app", query.frameUrl);
    EXPECT_TRUE(query.mainFrame);

    EXPECT_EQ(7u, roundTrip(CancelMessage{7}).requestId);

    const ReplyMessage reply = roundTrip(ReplyMessage{ReplyKind::Failure, -1, "no"});
    EXPECT_EQ(ReplyKind::Failure, reply.kind);
    EXPECT_EQ(-1, reply.code);
    EXPECT_EQ("no", reply.text.str());

    const ExtensionSetup setup = roundTrip(ExtensionSetup{{"a_IPC", "b_IPC"}, "http://127.0.0.1:1/app", true});
    EXPECT_EQ((std::vector<std::string>{"a_IPC", "b_IPC"}), setup.bridgeNames);
    EXPECT_EQ("http://127.0.0.1:1/app", setup.webAppUrl);
    EXPECT_TRUE(setup.forwardConsole);
    EXPECT_FALSE(roundTrip(ExtensionSetup{{}, "", false}).forwardConsole);

    const ConsoleMessage line = roundTrip(ConsoleMessage{ConsoleLevel::Warning, "a\nb", "http://127.0.0.1:1/app", 12});
    EXPECT_EQ(ConsoleLevel::Warning, line.level);
    EXPECT_EQ("a\nb", line.text);
    EXPECT_EQ("http://127.0.0.1:1/app", line.source);
    EXPECT_EQ(12u, line.line);
}

// A reply as the page's process has always received it: the shape's text, checked and copied.
GVariant* copiedReply(ReplyKind kind, int code, const std::string& text)
{
    return g_variant_ref_sink(g_variant_new("(yis)", static_cast<guchar>(kind), code, text.c_str()));
}

// The variant as the page's process gets it: its serialised bytes, not trusted.
GVariant* received(GVariant* sent)
{
    GBytes* bytes = g_bytes_new(g_variant_get_data(sent), g_variant_get_size(sent));
    GVariant* value = g_variant_ref_sink(g_variant_new_from_bytes(g_variant_get_type(sent), bytes, FALSE));
    g_bytes_unref(bytes);
    return value;
}

TEST(BridgeProtocol, AReplyReachesTheReaderWholeAndInItsFormerForm)
{
    // A listing's reply of several megabytes, with text beyond ASCII.
    std::string listing = "[";
    while (listing.size() < 8u * 1024u * 1024u)
        listing += "{\"name\":\"r\u00e9sum\u00e9 \u2014 \xc3\xa9t\xc3\xa9.txt\",\"size\":12345},";
    listing.back() = ']';
    listing += "\n";
    const struct {
        const char* name;
        ReplyKind kind;
        int code;
        std::string text;
    } cases[] = {
        {"a large listing", ReplyKind::Success, 0, listing},
        {"a failure", ReplyKind::Failure, -1, "The query has been canceled"},
        {"an empty reply", ReplyKind::Success, 0, ""},
        {"a dropped query", ReplyKind::Dropped, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sent = std::make_unique<ReplyMessage>(ReplyMessage{c.kind, c.code, std::string(c.text)});
        GVariant* value = g_variant_ref_sink(toVariant(*sent));
        // The variant keeps the text after the sender let go of its own.
        sent.reset();
        GVariant* former = copiedReply(c.kind, c.code, c.text);
        ASSERT_EQ(g_variant_get_size(former), g_variant_get_size(value));
        EXPECT_EQ(0, std::memcmp(g_variant_get_data(former), g_variant_get_data(value), g_variant_get_size(value)));
        ReplyMessage read;
        EXPECT_TRUE(fromVariant(value, read));
        EXPECT_EQ(c.kind, read.kind);
        EXPECT_EQ(c.code, read.code);
        EXPECT_TRUE(read.text.str() == c.text);

        // Read in place, the text is the received message's own bytes.
        GVariant* arrived = received(value);
        ReplyView view;
        EXPECT_TRUE(fromVariant(arrived, view));
        EXPECT_EQ(c.kind, view.kind);
        EXPECT_EQ(c.code, view.code);
        EXPECT_TRUE(view.text == c.text);
        const char* data = static_cast<const char*>(g_variant_get_data(arrived));
        EXPECT_TRUE(view.text > data && view.text < data + g_variant_get_size(arrived));
        g_variant_unref(arrived);
        g_variant_unref(former);
        g_variant_unref(value);
    }
}

TEST(BridgeProtocol, AReplyTextThatIsNotUtf8IsReadAsEmpty)
{
    GVariant* value = g_variant_ref_sink(toVariant(ReplyMessage{ReplyKind::Success, 0, std::string("caf\xe9 \xff\n")}));
    ReplyMessage read;
    EXPECT_TRUE(fromVariant(value, read));
    EXPECT_EQ(ReplyKind::Success, read.kind);
    EXPECT_EQ("", read.text.str());
    GVariant* arrived = received(value);
    ReplyView view;
    EXPECT_TRUE(fromVariant(arrived, view));
    EXPECT_STREQ("", view.text);
    g_variant_unref(arrived);
    g_variant_unref(value);
}

// A reply sent in parts: each part is whole characters, none longer than asked, and the parts
// read back through their messages make the text again.
TEST(BridgeProtocol, AReplyInPartsIsCutBetweenCharactersAndReadsBackWhole)
{
    const std::string twoBytes = "\xC3\xA9";          // e with an acute accent
    const std::string threeBytes = "\xE2\x82\xAC";    // the euro sign
    const std::string fourBytes = "\xF0\x9D\x84\x9E"; // outside the basic plane: two UTF-16 units
    std::string mixed;
    for (int i = 0; i < 50; ++i)
        mixed += "a" + twoBytes + threeBytes + fourBytes;
    const struct {
        const char* name;
        std::string text;
        std::size_t maxBytes;
    } cases[] = {
        {"ASCII", std::string(100, 'x'), 7},
        {"two-byte characters", "a" + std::string(40, ' ') + twoBytes + twoBytes + twoBytes, 7},
        {"three-byte characters", threeBytes + threeBytes + threeBytes + threeBytes, 5},
        {"four-byte characters", fourBytes + fourBytes + fourBytes, 6},
        {"mixed, every offset", mixed, 7},
        {"mixed, the real size", std::string(kReplyPartBytes - 1, 'y') + mixed + std::string(kReplyPartBytes, 'z'),
         kReplyPartBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string joined;
        std::size_t parts = 0;
        for (std::size_t offset = 0; offset < c.text.size(); ++parts) {
            const std::size_t end = replyPartEnd(c.text, offset, c.maxBytes);
            ASSERT_GT(end, offset);
            ASSERT_LE(end - offset, c.maxBytes);
            const std::string part = c.text.substr(offset, end - offset);
            EXPECT_TRUE(g_utf8_validate(part.data(), static_cast<gssize>(part.size()), nullptr));
            GVariant* sent = g_variant_ref_sink(toVariant(ReplyPart{900 + parts, part}));
            GVariant* arrived = received(sent);
            ReplyPartView read;
            ASSERT_TRUE(fromVariant(arrived, read));
            EXPECT_EQ(900 + parts, read.token);
            joined += read.text;
            g_variant_unref(arrived);
            g_variant_unref(sent);
            offset = end;
        }
        EXPECT_TRUE(joined == c.text);
        EXPECT_GE(parts, c.text.size() / c.maxBytes);
    }

    for (const bool wanted : {true, false}) {
        GVariant* sent = g_variant_ref_sink(toVariant(MoreMessage{77, wanted}));
        MoreMessage read;
        ASSERT_TRUE(fromVariant(sent, read));
        EXPECT_EQ(77u, read.token);
        EXPECT_EQ(wanted, read.wanted);
        g_variant_unref(sent);
    }
}

TEST(BridgeProtocol, ValuesOfAnotherShapeAreNotRead)
{
    GVariant* other = g_variant_ref_sink(g_variant_new("(s)", "x"));
    QueryMessage query;
    CancelMessage cancel;
    ReplyMessage reply;
    ExtensionSetup setup;
    ConsoleMessage line;
    ReplyPartView part;
    MoreMessage more;
    EXPECT_FALSE(fromVariant(other, part));
    EXPECT_FALSE(fromVariant(other, more));
    EXPECT_FALSE(fromVariant(other, query));
    EXPECT_FALSE(fromVariant(other, cancel));
    EXPECT_FALSE(fromVariant(other, reply));
    EXPECT_FALSE(fromVariant(other, setup));
    EXPECT_FALSE(fromVariant(other, line));
    EXPECT_FALSE(fromVariant(nullptr, query));
    g_variant_unref(other);

    GVariant* unknownKind = g_variant_ref_sink(g_variant_new("(yis)", 9, 0, ""));
    EXPECT_FALSE(fromVariant(unknownKind, reply));
    g_variant_unref(unknownKind);

    GVariant* unknownLevel = g_variant_ref_sink(g_variant_new("(yssu)", 9, "", "", 0));
    EXPECT_FALSE(fromVariant(unknownLevel, line));
    g_variant_unref(unknownLevel);

    // The setup of an extension from before the console flag is of another shape.
    GVariant* olderSetup = g_variant_ref_sink(g_variant_new("(ass)", nullptr, ""));
    EXPECT_FALSE(fromVariant(olderSetup, setup));
    g_variant_unref(olderSetup);
}

} // namespace
