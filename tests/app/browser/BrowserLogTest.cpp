/*
 * Exercises the process-wide browser log, which keeps one static state shared by every test:
 * `open` chooses the file, `write` adds one prioritised line, and `close` stops writing, with each
 * result read back from disk and split into lines. Lines must match the program log's pattern, the
 * file must be owner-only, a file over `kMaxBytes` is emptied at open and never rotated, writes
 * while closed are dropped, and a failed open leaves the log closed. It also covers lines from the
 * browser layer's sink and concurrent writers racing reopens.
 */
#include "browser/BrowserLog.h"
#include "host/BrowserLogSink.h"
#include "shell/FerrovanLogger.h"

#include "support/fixtures/LogFileChecks.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using ferrovan::BrowserLog;
using namespace fv_test;

namespace {

// The log is process-wide; every test leaves it closed.
class BrowserLogTest : public ::testing::Test {
protected:
    // The log and the logger are both process-wide, so they are reset here even when an ASSERT has
    // left a test early with the log still open.
    void TearDown() override
    {
        BrowserLog::close();
        ferrovan::CFerrovanLogger::destroyInstance();
    }

    std::string path() const { return m_dir.file("browser.log"); }

    // getline drops the empty piece after a final newline, so "a\nb\n" gives two lines and the
    // count equals the number of whole lines written.
    static std::vector<std::string> lines(const std::string& text)
    {
        std::vector<std::string> result;
        std::istringstream stream(text);
        for (std::string line; std::getline(stream, line);)
            result.push_back(line);
        return result;
    }

    TempDir m_dir;
};

// What the program's log writes too: "[day-month-year time:ms] [thread id name] [priority] text".
const std::regex kLinePattern(R"(\[\d{2}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}:\d{3}\] \[\d+ [^\]]*\] \[(\w+)\] (.*))");

TEST_F(BrowserLogTest, WritesPrivateLinesInTheProgramLogsPattern)
{
    BrowserLog::open(path());
    BrowserLog::write(Poco::Message::PRIO_WARNING, "Load failed: http://127.0.0.1/");
    BrowserLog::write(Poco::Message::PRIO_ERROR, "Page process ended");
    BrowserLog::close();

    const std::vector<std::string> written = lines(readFile(path()));
    // Two writes giving exactly two lines shows that each write ends in a single newline.
    ASSERT_EQ(2u, written.size());
    std::smatch match;
    ASSERT_TRUE(std::regex_match(written[0], match, kLinePattern)) << written[0];
    EXPECT_EQ("Warning", match[1].str());
    EXPECT_EQ("Load failed: http://127.0.0.1/", match[2].str());
    ASSERT_TRUE(std::regex_match(written[1], match, kLinePattern)) << written[1];
    EXPECT_EQ("Error", match[1].str());

    struct stat status {};
    ASSERT_EQ(0, ::stat(path().c_str(), &status));
    // Masking with 0777 keeps only the permission bits, so 0600 means read and write for the owner
    // and nothing for anyone else.
    EXPECT_EQ(0600u, status.st_mode & 0777u);
}

struct SizeAtOpen {
    const char* what;
    std::uintmax_t size;
    bool emptied;
};

TEST_F(BrowserLogTest, AFileOverTheLimitIsEmptiedAtOpenAndNeverRotated)
{
    // The limit case shows the rule is strictly greater than: `kMaxBytes` is kept and `kMaxBytes +
    // 1` is emptied.
    const SizeAtOpen cases[] = {
        {"over the limit", BrowserLog::kMaxBytes + 1, true},
        {"at the limit", BrowserLog::kMaxBytes, false},
        {"small", 100, false},
    };
    for (const SizeAtOpen& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(path(), "");
        // This pads the emptied file with zero bytes to exactly `c.size`.
        std::filesystem::resize_file(path(), c.size);
        BrowserLog::open(path());
        BrowserLog::write(Poco::Message::PRIO_INFORMATION, "after open");
        // Growing past the limit while open changes nothing until the next open.
        BrowserLog::write(Poco::Message::PRIO_INFORMATION, std::string(200, 'x'));
        BrowserLog::close();
        const std::uintmax_t size = std::filesystem::file_size(path());
        // An emptied file holds only the two new lines, a 200-byte body plus prefixes, which stays
        // under 1000. A kept file grows past its starting size.
        if (c.emptied)
            EXPECT_LT(size, 1000u);
        else
            EXPECT_GT(size, c.size);
        // No rotated copy appears under either suffix.
        EXPECT_FALSE(std::filesystem::exists(path() + ".0"));
        EXPECT_FALSE(std::filesystem::exists(path() + ".1"));
    }
}

// Pages and their console print whatever bytes they like.
TEST_F(BrowserLogTest, WritesEveryLineWithBytesOutsideUtf8Escaped)
{
    BrowserLog::open(path());
    expectEveryByteLoggedWithoutCost(
        [](const std::string& line) { BrowserLog::write(Poco::Message::PRIO_INFORMATION, line); }, path());
}

TEST_F(BrowserLogTest, WritesNothingWhileClosedAndAFileThatCannotOpenLeavesItClosed)
{
    BrowserLog::write(Poco::Message::PRIO_ERROR, "before open");
    // A write before any open creates no file at all.
    EXPECT_FALSE(std::filesystem::exists(path()));

    BrowserLog::open(path());
    BrowserLog::write(Poco::Message::PRIO_INFORMATION, "while open");
    BrowserLog::close();
    BrowserLog::write(Poco::Message::PRIO_ERROR, "after close");
    // Of the three writes, only the one between open and close is in the file.
    const std::vector<std::string> written = lines(readFile(path()));
    ASSERT_EQ(1u, written.size());
    EXPECT_NE(std::string::npos, written[0].find("while open"));

    // A folder that is not there: the log stays closed, the program's log says why.
    ferrovan::CFerrovanLogger::setLogFilePath(m_dir.file("fv_app.log"));
    const std::string unreachable = m_dir.file("missing/browser.log");
    // The folder does not exist, so the open fails, nothing is created, and the later write is
    // dropped.
    BrowserLog::open(unreachable);
    BrowserLog::write(Poco::Message::PRIO_ERROR, "nowhere");
    EXPECT_FALSE(std::filesystem::exists(unreachable));
    EXPECT_NE(std::string::npos, readFile(m_dir.file("fv_app.log")).find("cannot open \"" + unreachable + "\""));

    // Opening again after the failure works, and a second open of an open log moves it.
    BrowserLog::open(path());
    BrowserLog::open(m_dir.file("other.log"));
    BrowserLog::write(Poco::Message::PRIO_INFORMATION, "moved");
    EXPECT_EQ(1u, lines(readFile(path())).size());
    EXPECT_EQ(1u, lines(readFile(m_dir.file("other.log"))).size());
}

// The browser layer below writes through its sink, which the log fills only while it is open.
TEST_F(BrowserLogTest, TheBrowserLayersLinesReachTheFileWhileItIsOpen)
{
    // Lines reach the sink only between open and close, so just "while open" is written.
    fvcef::writeBrowserLog(Poco::Message::PRIO_ERROR, "before open");
    BrowserLog::open(path());
    fvcef::writeBrowserLog(Poco::Message::PRIO_WARNING, "while open");
    BrowserLog::close();
    fvcef::writeBrowserLog(Poco::Message::PRIO_ERROR, "after close");

    const std::vector<std::string> written = lines(readFile(path()));
    ASSERT_EQ(1u, written.size());
    EXPECT_NE(std::string::npos, written[0].find("[Warning] while open")) << written[0];
}

TEST_F(BrowserLogTest, ConcurrentWritersAndReopensKeepEveryLineWhole)
{
    Watchdog watchdog("concurrent browser log", std::chrono::seconds(60));
    constexpr int kWriters = 6;
    constexpr int kLinesEach = 300;
    BrowserLog::open(path());
    std::vector<std::thread> threads;
    for (int writer = 0; writer < kWriters; ++writer)
        threads.emplace_back([writer] {
            // Each writer repeats its own letter ('a' to 'f'), so a line spliced from two writers
            // would show a mixed or wrong body.
            const std::string body(150, static_cast<char>('a' + writer));
            for (int n = 0; n < kLinesEach; ++n)
                BrowserLog::write(Poco::Message::PRIO_INFORMATION,
                                  std::to_string(writer) + ":" + std::to_string(n) + ":" + body);
        });
    // Opening the same file again meanwhile neither loses nor splits a line.
    threads.emplace_back([this] {
        for (int n = 0; n < 20; ++n)
            BrowserLog::open(path());
    });
    for (std::thread& thread : threads)
        thread.join();
    BrowserLog::close();

    const std::vector<std::string> written = lines(readFile(path()));
    // 6 writers times 300 lines gives 1800 lines, so none were lost across the 20 reopens.
    ASSERT_EQ(static_cast<std::size_t>(kWriters * kLinesEach), written.size());
    const std::regex text(R"((\d+):(\d+):(\w+))");
    std::vector<int> next(kWriters, 0);
    for (const std::string& line : written) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, kLinePattern)) << line;
        const std::string message = match[2].str();
        std::smatch parts;
        ASSERT_TRUE(std::regex_match(message, parts, text)) << line;
        const int writer = std::stoi(parts[1].str());
        ASSERT_LT(writer, kWriters);
        // Each writer's lines are whole and in its own order.
        EXPECT_EQ(next[writer]++, std::stoi(parts[2].str()));
        EXPECT_EQ(std::string(150, static_cast<char>('a' + writer)), parts[3].str());
    }
}

} // namespace
