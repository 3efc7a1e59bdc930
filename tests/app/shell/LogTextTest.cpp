/*
 * Tests printableForLog and urlForLog. Control characters become '?', valid multi-byte text is
 * unchanged, and text over kLogTextLimit bytes is cut at a character boundary with a "... (N more
 * bytes)" note. The result fits the limit, is valid UTF-8, and is unchanged by a second pass.
 * urlForLog hides a query value before the cut.
 */
#include "shell/LogText.h"
#include "shell/StringConversion.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using ferrovan::kLogTextLimit;
using ferrovan::printableForLog;
using ferrovan::urlForLog;

std::string repeated(const std::string& piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(LogText, ControlCharactersCannotStartALineOfTheirOwn)
{
    // The explicit length of 10 keeps the embedded NUL. Each of \n, \r, \t, \0 and \x7f becomes
    // '?'.
    EXPECT_EQ(printableForLog(std::string("a\nb\rc\td\0e\x7f", 10)), "a?b?c?d?e?");
    EXPECT_EQ(printableForLog("\xC3\xA9t\xC3\xA9"), "\xC3\xA9t\xC3\xA9");
}

// A page can hand over megabytes in one string; a line shows the start of it and how much more
// there was, cut between characters, and cutting again changes nothing.
TEST(LogText, LongTextIsCutOnACharacterBoundaryWithTheRestCounted)
{
    // Exactly kLogTextLimit bytes is not cut.
    const std::string fits(kLogTextLimit, 'a');
    EXPECT_EQ(printableForLog(fits), fits);

    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"one byte over", std::string(kLogTextLimit + 1, 'a')},
        {"30 MiB", std::string(30u << 20, 'x')},
        // The cut falls inside the first of them.
        {"two-byte characters", std::string(kLogTextLimit - 49, 'a') + repeated("\xC3\xA9", 3000)},
        {"four-byte characters", repeated("\xF0\x9D\x84\x9E", 3000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = printableForLog(c.text);
        EXPECT_LE(shown.size(), kLogTextLimit);
        EXPECT_TRUE(ferrovan::isValidUtf8(shown));
        const std::string::size_type note = shown.rfind("... (");
        ASSERT_NE(note, std::string::npos);
        // The note starts at the number of bytes kept, so N is the original size minus that
        // position. This holds even when the cut backs off to a character boundary.
        EXPECT_EQ(shown.substr(note), "... (" + std::to_string(c.text.size() - note) + " more bytes)");
        EXPECT_EQ(c.text.compare(0, note, shown, 0, note), 0);
        // The note counts as ordinary text, so a second pass, being within the limit, returns it
        // unchanged.
        EXPECT_EQ(printableForLog(shown), shown);
    }
}

TEST(LogText, AnAddressIsMaskedBeforeItIsCut)
{
    // The token lies near the start, inside what a plain cut would keep, so it disappears only if
    // it is masked first.
    const std::string url = "https://h/p?token=s3cr3t&pad=" + std::string(30u << 20, 'p');
    const std::string shown = urlForLog(url);
    EXPECT_LE(shown.size(), kLogTextLimit);
    EXPECT_EQ(shown.find("s3cr3t"), std::string::npos) << shown.substr(0, 100);
}

} // namespace
