#include "core/log/LogFileChannel.h"
#include "support/fixtures/EventRecorder.h"
#include "support/fixtures/TestEnvironment.h"
#include "support/fixtures/Watchdog.h"

#include <gtest/gtest.h>

#include <Poco/AutoPtr.h>

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace fv_transfers;

namespace {

bool exists(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0;
}

std::uint64_t sizeOf(const std::string& path)
{
    struct stat status {};
    return ::stat(path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

// "<thread> <number> " and filler up to a fixed length, so every line has the same size.
std::string lineOf(int thread, int number, std::size_t length)
{
    std::string line = std::to_string(thread) + " " + std::to_string(number) + " ";
    line.resize(length - 1, 'x');
    return line + '\n';
}

// Several threads write at once while the file is set aside again and again: every line lands
// whole in one file, none is lost, each thread's come in the order written, and a set-aside file
// grew past the limit by at most one line a writer (those already writing when it was reached),
// or by one batch when the lines are appended soon.
void expectConcurrentLinesSurviveRotation(bool soon)
{
    fv_test::Watchdog watchdog("the writers");
    constexpr int kThreads = 6;
    constexpr int kLines = 2000;
    constexpr std::size_t kLineLength = 64;
    constexpr std::uint64_t kMaxBytes = 16 * 1024;
    // Enough kept files for every line: 6 * 2000 * 64 bytes make about 47 files of 16 KiB.
    constexpr int kKept = 100;
    fv_test::TempDir dir;
    const std::string path = dir.file("lines.log");
    Poco::AutoPtr<CLogFileChannel> channel = Poco::makeAuto<CLogFileChannel>(path, LogRotation{kMaxBytes, kKept});
    std::vector<std::thread> writers;
    std::vector<int> failures(kThreads, 0);
    for (int thread = 0; thread < kThreads; ++thread)
        writers.emplace_back([&, thread] {
            for (int number = 0; number < kLines; ++number) {
                const std::string line = lineOf(thread, number, kLineLength);
                if (!(soon ? channel->appendSoon(line) : channel->append(line)))
                    ++failures[thread];
            }
        });
    for (std::thread& writer : writers)
        writer.join();
    channel->close();

    // Oldest first: the highest number, down to ".0", then the file itself.
    std::vector<std::string> files;
    for (int n = kKept - 1; n >= 0; --n)
        if (exists(path + "." + std::to_string(n)))
            files.push_back(path + "." + std::to_string(n));
    files.push_back(path);
    ASSERT_GT(files.size(), 10u) << "the lines should have filled many files";
    ASSERT_FALSE(exists(path + "." + std::to_string(kKept - 1))) << "no line may have been rotated away";

    std::vector<int> next(kThreads, 0);
    for (const std::string& file : files) {
        if (file != path) {
            const std::uint64_t batch = soon ? CLogFileChannel::kBatchBytes : 0;
            EXPECT_LT(sizeOf(file), kMaxBytes + batch + kThreads * kLineLength) << file;
        }
        std::istringstream text(fv_test::readFile(file));
        std::string line;
        while (std::getline(text, line)) {
            ASSERT_EQ(kLineLength - 1, line.size()) << file << ": " << line;
            int thread = -1;
            int number = -1;
            std::istringstream fields(line);
            fields >> thread >> number;
            ASSERT_TRUE(thread >= 0 && thread < kThreads) << file << ": " << line;
            ASSERT_EQ(next[thread], number) << file << ": " << line;
            ++next[thread];
        }
    }
    for (int thread = 0; thread < kThreads; ++thread) {
        EXPECT_EQ(0, failures[thread]) << "thread " << thread;
        EXPECT_EQ(kLines, next[thread]) << "thread " << thread;
    }
}

} // namespace

TEST(LogFileChannel, LinesOfConcurrentWritersSurviveRotationWholeAndInOrder)
{
    expectConcurrentLinesSurviveRotation(false);
}

TEST(LogFileChannel, LinesAppendedSoonSurviveRotationWholeAndInOrder)
{
    expectConcurrentLinesSurviveRotation(true);
}

// A line appended goes out before append returns, after every line appended soon before it, and
// a line appended soon is in the file after flush, after close, and without either in time.
TEST(LogFileChannel, LinesAppendedSoonGoOutWithTheNextLineAppendedAFlushACloseOrInTime)
{
    fv_test::TempDir dir;
    const std::string path = dir.file("lines.log");
    Poco::AutoPtr<CLogFileChannel> channel = Poco::makeAuto<CLogFileChannel>(path, LogRotation{});
    ASSERT_TRUE(channel->appendSoon("soon 1\n"));
    ASSERT_TRUE(channel->appendSoon("soon 2\n"));
    ASSERT_TRUE(channel->append("now 3\n"));
    EXPECT_EQ("soon 1\nsoon 2\nnow 3\n", fv_test::readFile(path));

    ASSERT_TRUE(channel->appendSoon("soon 4\n"));
    channel->flush();
    EXPECT_EQ("soon 1\nsoon 2\nnow 3\nsoon 4\n", fv_test::readFile(path));

    ASSERT_TRUE(channel->appendSoon("soon 5\n"));
    channel->close();
    EXPECT_EQ("soon 1\nsoon 2\nnow 3\nsoon 4\nsoon 5\n", fv_test::readFile(path));

    ASSERT_TRUE(channel->appendSoon("soon 6\n"));
    EXPECT_TRUE(
        fv_test::waitUntil([&] { return fv_test::readFile(path).find("soon 6\n") != std::string::npos; }, 20000));
}
