#include "core/base/StringConversion.h"
#include "core/config/FvTransfersGlobalConfig.h"
#include "core/log/FvTransfersLogger.h"
#include "core/log/LogLinesTogether.h"
#include "core/log/LogPrefix.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/LogFileChecks.h"
#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace fv_transfers;

namespace {

struct LoggerFixture : ::testing::Test {
    fv_test::TempDir dir;
    std::string appDir = dir.path() + "/app/data";
    void SetUp() override { CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(utf8ToWide(appDir)); }
    void TearDown() override { CFvTransfersLogger::destroyInstance(); }
    std::string logText() const
    {
        flushLog();
        return fv_test::readFile(appDir + "/fv_transfers.log");
    }
};

} // namespace

TEST_F(LoggerFixture, FirstLineCreatesAPrivateFolderAndTheFile)
{
    EXPECT_EQ(appDir + "/fv_transfers.log", getLogFilePath());
    FV_LOG_INFO("hello " << 42);
    EXPECT_NE(std::string::npos, logText().find("[Information] hello 42"));
    struct stat st {};
    ASSERT_EQ(0, ::stat(appDir.c_str(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777);
}

// The log holds transfer names and server answers: only its owner may read it, whatever the umask,
// a file an older run left readable by others included, and so may every file rotation sets aside.
TEST_F(LoggerFixture, TheLogAndItsRotatedFilesAreOwnerOnlyWhateverTheUmask)
{
    struct Case {
        const char* name;
        mode_t umask;
        int existingMode; // -1: no file before the first line
    };
    const Case cases[] = {
        {"made under umask 022", 022, -1},
        {"made under umask 0", 0, -1},
        {"left 0644 by an older run", 022, 0644},
        {"left 0666 by an older run", 0, 0666},
    };
    const std::string file = appDir + "/fv_transfers.log";
    for (const Case& c : cases) {
        CFvTransfersLogger::destroyInstance();
        ASSERT_EQ(0, std::system(("rm -rf '" + appDir + "'").c_str())) << c.name;
        if (c.existingMode >= 0) {
            ASSERT_EQ(0, std::system(("mkdir -p '" + appDir + "'").c_str())) << c.name;
            fv_test::writeFile(file, "an older run\n");
            ASSERT_EQ(0, ::chmod(file.c_str(), static_cast<mode_t>(c.existingMode))) << c.name;
        }
        const mode_t previous = ::umask(c.umask);
        FV_LOG_INFO("first line");
        const std::string line(4096, 'x');
        for (int i = 0; i < 600; ++i) // past the 2 MiB rotation size
            FV_LOG_INFO(line);
        ::umask(previous);

        for (const std::string& path : {file, file + ".0"}) {
            struct stat st {};
            ASSERT_EQ(0, ::stat(path.c_str(), &st)) << c.name << ": " << path;
            EXPECT_EQ(0600u, st.st_mode & 0777) << c.name << ": " << path;
        }
    }
}

TEST(Logger, WithoutAppFolderLogsToTheCurrentDirectory)
{
    CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    EXPECT_EQ("fv_transfers.log", getLogFilePath());
}

// Lines before the configuration names a folder go to the current directory, and a logger once
// made stays on its file until it is destroyed, whatever folder is set meanwhile.
TEST_F(LoggerFixture, ALoggerKeepsItsFileUntilDestroyed)
{
    char* previous = ::getcwd(nullptr, 0);
    ASSERT_NE(nullptr, previous);
    const fv_test::TempDir cwd;
    ASSERT_EQ(0, ::chdir(cwd.path().c_str()));
    CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(L"");
    CFvTransfersLogger::destroyInstance();
    FV_LOG_INFO("before the folder");
    CFvTransfersGlobalConfig::getInstance()->setAppFilesPath(utf8ToWide(appDir));
    FV_LOG_INFO("folder set, same logger");
    CFvTransfersLogger::destroyInstance();
    FV_LOG_INFO("new logger");
    EXPECT_EQ(0, ::chdir(previous));
    std::free(previous);

    const std::string early = fv_test::readFile(cwd.file("fv_transfers.log"));
    EXPECT_NE(std::string::npos, early.find("before the folder"));
    EXPECT_NE(std::string::npos, early.find("folder set, same logger"));
    EXPECT_EQ(std::string::npos, early.find("new logger"));
    const std::string late = logText();
    EXPECT_EQ(std::string::npos, late.find("folder set, same logger"));
    EXPECT_NE(std::string::npos, late.find("new logger"));
}

TEST_F(LoggerFixture, TraceIsDroppedUntilVerboseLoggingIsOn)
{
    FV_LOG_TRACE("early trace");
    FV_LOG_DEBUG("early debug");
    CFvTransfersGlobalConfig::getInstance()->setVerboseLogging(true);
    FV_LOG_TRACE("late trace");
    CFvTransfersGlobalConfig::getInstance()->setVerboseLogging(false);
    FV_LOG_TRACE("trace after verbose off");
    FV_LOG_DEBUG("debug after verbose off");
    FV_LOG_INFO("information after verbose off");
    const std::string text = logText();
    EXPECT_EQ(std::string::npos, text.find("early trace"));
    EXPECT_EQ(std::string::npos, text.find("early debug"));
    EXPECT_NE(std::string::npos, text.find("late trace"));
    EXPECT_EQ(std::string::npos, text.find("trace after verbose off"));
    EXPECT_EQ(std::string::npos, text.find("debug after verbose off"));
    EXPECT_NE(std::string::npos, text.find("information after verbose off"));
}

TEST_F(LoggerFixture, ALineAfterDestroyRecreatesTheLoggerAndAppends)
{
    FV_LOG_ERROR("before");
    CFvTransfersLogger::destroyInstance();
    FV_LOG_WARNING("after");
    const std::string text = logText();
    EXPECT_NE(std::string::npos, text.find("[Error] before"));
    EXPECT_NE(std::string::npos, text.find("[Warning] after"));
    EXPECT_LT(text.find("before"), text.find("after"));
}

// A holder handed out before unitialize stays usable: the chain is reopened, not the object freed.
TEST_F(LoggerFixture, AHolderHandedOutSurvivesDestroyInstance)
{
    CFvTransfersLogger* const held = CFvTransfersLogger::getInstance();
    ASSERT_NE(nullptr, held);
    CFvTransfersLogger::destroyInstance();
    FV_LOG_INFO("reopened");
    std::lock_guard<std::shared_mutex> lock(CFvTransfersLogger::globalMutex());
    EXPECT_EQ(&Poco::Logger::get(CFvTransfersLogger::kLoggerName), &held->logger());
}

TEST_F(LoggerFixture, SecretsNeverReachTheFile)
{
    FV_LOG_INFO("Sending REST API request to /login. Request body: "
                << R"({"email":"a@b.c","password":"Hunter2!"})");
    FV_LOG_INFO("x-fv-auth-token: T0K3N");
    const std::string text = logText();
    EXPECT_EQ(std::string::npos, text.find("Hunter2!"));
    EXPECT_EQ(std::string::npos, text.find("T0K3N"));
    EXPECT_NE(std::string::npos, text.find("a@b.c"));
}

TEST_F(LoggerFixture, ConcurrentLinesStayWhole)
{
    constexpr int kThreads = 8;
    constexpr int kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i)
                FV_LOG_INFO("line-begin t" << t << " i" << i << " " << std::string(100, 'x') << " line-end");
        });
    }
    for (auto& thread : threads)
        thread.join();
    const std::string text = logText();
    size_t lines = 0;
    size_t pos = 0;
    while ((pos = text.find('\n', pos)) != std::string::npos) {
        ++pos;
        ++lines;
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kLines), lines);
    size_t start = 0;
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        const std::string line = text.substr(start, end - start);
        ASSERT_NE(std::string::npos, line.find("line-begin")) << line;
        ASSERT_EQ(line.size() - 8, line.rfind("line-end")) << line;
        start = end + 1;
    }
}

// A line is written whatever bytes it holds: a byte once failed the line and left its file open
// for good.
TEST_F(LoggerFixture, EveryLineIsWrittenWithBytesOutsideUtf8EscapedAndCostsNoDescriptor)
{
    fv_test::expectEveryByteLoggedWithoutCost(
        [](const std::string& line) {
            FV_LOG_INFO(line);
            flushLog();
        },
        appDir + "/fv_transfers.log");
}

// A line that cannot be written once kept an object for good, and tried again with a new one.
TEST_F(LoggerFixture, AnUnwritableFolderCostsItsLinesAndNothingMore)
{
    fv_test::expectUnwritableFolderCostsOnlyItsLines(
        [](const std::string& line) {
            FV_LOG_INFO(line);
            flushLog();
        },
        appDir, appDir + "/fv_transfers.log");
}

TEST(LogPrefix, Formats)
{
    struct Case {
        const char* name;
        int id;
        const char* detail;
        int subId;
        const char* expected;
    };
    const Case cases[] = {
        {"Group", 3, "", -1, "[Group[3]] "},       {"Group", 3, "abc", 2, "[Group[3]: abc: 2] "},
        {"Channel", 7, "", 0, "[Channel[7]: 0] "}, {"", 3, "abc", 2, ""},
        {"G", -1, "", -1, "[G[4294967295]] "},
    };
    for (const Case& c : cases) {
        CLogPrefix prefix(c.name, c.id, c.detail);
        prefix.subId = c.subId;
        EXPECT_EQ(c.expected, prefix.toString());
    }
}

// The user may remove the log folder while the library runs. When the file is due to rotate,
// the archive step cannot recreate it there; that must cost the log lines, never the process.
TEST_F(LoggerFixture, ALogFolderRemovedBeforeRotationCostsLinesNotTheProcess)
{
    FV_LOG_INFO("first");
    ASSERT_EQ(0, std::system(("rm -rf '" + dir.path() + "/app'").c_str()));
    const std::string line(4096, 'x');
    for (int i = 0; i < 700; ++i) // past the 2 MB rotation size
        FV_LOG_INFO(line);
    FV_LOG_INFO("after the folder came back");
    CFvTransfersLogger::destroyInstance();
    EXPECT_NE(std::string::npos, logText().find("after the folder came back"));
}

// The user may remove or set aside the log while the library runs. The file still takes lines
// under its old name, so the library looks at the path now and then: lines a little later land
// in a file made anew, in a private folder made again.
TEST_F(LoggerFixture, ALogFileOrFolderTakenAwayBetweenTwoLinesIsMadeAnewForLaterLines)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& folder, const std::string& file)> takeAway;
    };
    const Case cases[] = {
        {"the file removed", [](const std::string&, const std::string& file) { ::unlink(file.c_str()); }},
        {"the file set aside",
         [](const std::string&, const std::string& file) { std::rename(file.c_str(), (file + ".old").c_str()); }},
        {"the folder removed",
         [](const std::string& folder, const std::string&) { std::system(("rm -rf '" + folder + "'").c_str()); }},
    };
    const std::string file = appDir + "/fv_transfers.log";
    for (const Case& c : cases) {
        FV_LOG_INFO("before " << c.what);
        ASSERT_NE(std::string::npos, logText().find("before " + std::string(c.what))) << c.what;
        c.takeAway(appDir, file);
        const std::string later = "later than " + std::string(c.what);
        EXPECT_TRUE(fv_test::waitUntil(
            [&] {
                FV_LOG_INFO(later);
                return logText().find(later) != std::string::npos;
            },
            20000))
            << c.what;
        EXPECT_EQ(std::string::npos, logText().find("before " + std::string(c.what))) << c.what;
        struct stat st {};
        ASSERT_EQ(0, ::stat(appDir.c_str(), &st)) << c.what;
        EXPECT_EQ(0700u, st.st_mode & 0777) << c.what;
        ASSERT_EQ(0, ::stat(file.c_str(), &st)) << c.what;
        EXPECT_EQ(0600u, st.st_mode & 0777) << c.what;
    }
}

// A text of several lines is written as a line each, with a prefix each, in its order.
TEST_F(LoggerFixture, EachLineOfATextIsALineOfItsOwn)
{
    FV_LOG_WARNING("\r\nfirst\r\nsecond\n\nthird\rfourth\n");
    const std::string text = logText();
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    const char* const expected[] = {"first", "second", "third", "fourth"};
    ASSERT_EQ(std::size(expected), lines.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string ending = std::string("] [Warning] ") + expected[i];
        EXPECT_EQ(lines[i].size() - ending.size(), lines[i].rfind(ending)) << lines[i];
        EXPECT_EQ('[', lines[i][0]) << lines[i];
    }
}

namespace {

// Texts that must never be let through as they stand, and how the file must hold each.
struct MaskedCase {
    std::string text;
    std::string written; // after "[Information] "
    const char* secret;  // never in the file; null: none
};

std::vector<MaskedCase> maskedCases()
{
    return {
        {"Initiating connection to urlhttp://127.0.0.1:80/s/B1/f1?expires=9&signature=S1GN",
         "Initiating connection to urlhttp://127.0.0.1:80/s/B1/f1?expires=***&signature=***", "S1GN"},
        {"GET /api/v2/bucket/b1?token=T0KEN&fileId=f", "GET /api/v2/bucket/b1?token=***&fileId=f", "T0KEN"},
        {"header Authorization: Bearer AUTHVALUE", "header Authorization: ***", "AUTHVALUE"},
        {R"(body {"email":"a@b.c","password":"Hunter2!"})", R"(body {"email":"a@b.c","password":"***"})", "Hunter2!"},
        {"control \x01 and \x7f stay", "control \x01 and \x7f stay", nullptr},
        {std::string("a NUL \0 here", 12), "a NUL \\x00 here", nullptr},
        {"invalid \xff\xc3 and caf\xc3\xa9", "invalid \\xff\\xc3 and caf\xc3\xa9", nullptr},
        {"token=\xffT0K", "token=***", "T0K"},
        {"\t file url: file:///tmp/caf\xc3\xa9 a.bin; file uid: U1",
         "\t file url: file:///tmp/caf\xc3\xa9 a.bin; file uid: U1", nullptr},
    };
}

void expectMasked(const std::string& text, const std::vector<MaskedCase>& cases)
{
    for (const MaskedCase& c : cases) {
        EXPECT_NE(std::string::npos, text.find("[Information] " + c.written + "\n")) << c.written;
        if (c.secret) {
            EXPECT_EQ(std::string::npos, text.find(c.secret)) << c.secret;
        }
    }
}

} // namespace

// Lines are masked and escaped only where they may need it; these must never be let through as
// they stand: the file holds each as the full masking and escaping show it.
TEST_F(LoggerFixture, LinesThatMayHoldASecretOrAnOddByteAreMaskedAndEscaped)
{
    const std::vector<MaskedCase> cases = maskedCases();
    for (const MaskedCase& c : cases)
        FV_LOG_INFO(c.text);
    expectMasked(logText(), cases);
}

// Texts written together are each a line of its own, masked and escaped on its own as a line
// written alone is, in their order, all with the one prefix of the moment they were written.
TEST_F(LoggerFixture, TextsWrittenTogetherAreEachMaskedAndEscapedAsAlone)
{
    const std::vector<MaskedCase> cases = maskedCases();
    std::vector<std::string> texts;
    for (const MaskedCase& c : cases)
        texts.push_back(c.text);
    logWriteEach(LogLevel::information, texts);
    const std::string text = logText();
    expectMasked(text, cases);
    std::vector<std::string> lines;
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    ASSERT_EQ(cases.size(), lines.size()) << text;
    const std::string prefix = lines[0].substr(0, lines[0].find("[Information] "));
    for (std::size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ("[Information] " + cases[i].written, lines[i].substr(prefix.size())) << lines[i];
    for (const std::string& line : lines)
        EXPECT_EQ(0u, line.rfind(prefix, 0)) << line;
}

// What a caller may rely on when a log call returns: a warning or an error line is in the file
// at once, with every lower line logged before it, in order; a lower line reaches it without a
// flush, and at the latest when the log closes, as the library's end closes it.
TEST_F(LoggerFixture, WarningsAndErrorsAreInTheFileAtOnceWithEveryLineBeforeThem)
{
    const std::string file = appDir + "/fv_transfers.log";
    struct Case {
        const char* before;
        std::function<void()> urgent;
        const char* urgentText;
    };
    const Case cases[] = {
        {"information before the warning", [] { FV_LOG_WARNING("the warning"); }, "[Warning] the warning"},
        {"information before the error", [] { FV_LOG_ERROR("the error"); }, "[Error] the error"},
    };
    for (const Case& c : cases) {
        FV_LOG_INFO(c.before);
        c.urgent();
        const std::string text = fv_test::readFile(file);
        const std::size_t before = text.find(c.before);
        ASSERT_NE(std::string::npos, before) << c.urgentText;
        EXPECT_LT(before, text.find(c.urgentText)) << c.urgentText;
    }
}

// Several warnings of one short computation go out in one write: none is in the file before the
// outermost scope ends, all of them, in order and whole, are when it has.
TEST_F(LoggerFixture, LinesLoggedTogetherReachTheFileInOrderWhenTheScopeEnds)
{
    const std::string file = appDir + "/fv_transfers.log";
    FV_LOG_WARNING("before the scope");
    {
        const CLogLinesTogether together;
        FV_LOG_WARNING("first together");
        {
            const CLogLinesTogether inner;
            FV_LOG_INFO("second together");
            logWriteEach(LogLevel::information, {"listed together"});
        }
        FV_LOG_ERROR("third together");
        const std::string during = fv_test::readFile(file);
        EXPECT_NE(std::string::npos, during.find("before the scope"));
        EXPECT_EQ(std::string::npos, during.find("together")) << during;
    }
    const std::string text = fv_test::readFile(file);
    const std::size_t first = text.find("[Warning] first together\n");
    const std::size_t second = text.find("[Information] second together\n");
    const std::size_t listed = text.find("[Information] listed together\n");
    const std::size_t third = text.find("[Error] third together\n");
    ASSERT_NE(std::string::npos, first) << text;
    ASSERT_NE(std::string::npos, second) << text;
    ASSERT_NE(std::string::npos, third) << text;
    ASSERT_NE(std::string::npos, listed) << text;
    EXPECT_LT(first, second);
    EXPECT_LT(second, listed);
    EXPECT_LT(listed, third);
    FV_LOG_WARNING("after the scope");
    EXPECT_NE(std::string::npos, fv_test::readFile(file).find("after the scope"));
}

TEST_F(LoggerFixture, LowerLinesReachTheFileInTimeAndAllOfThemAtTheLogsEnd)
{
    const std::string file = appDir + "/fv_transfers.log";
    FV_LOG_INFO("on its own");
    EXPECT_TRUE(
        fv_test::waitUntil([&] { return fv_test::readFile(file).find("on its own") != std::string::npos; }, 20000));
    constexpr int kLines = 1000;
    for (int i = 0; i < kLines; ++i)
        FV_LOG_INFO("line " << i << " of the end");
    CFvTransfersLogger::destroyInstance();
    const std::string text = fv_test::readFile(file);
    for (int i = 0; i < kLines; ++i)
        ASSERT_NE(std::string::npos, text.find("line " + std::to_string(i) + " of the end\n")) << i;
}
