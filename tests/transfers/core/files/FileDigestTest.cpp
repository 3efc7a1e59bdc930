/*
 * Checks the MD5 helpers on files. They cover a range of a file as hex, the whole file as digest
 * bytes, the whole file plus consecutive ranges in one pass, the lower-level updateDigestFromFile,
 * and base64 of a digest. Expected values come from Poco's MD5Engine or fv_test::md5Hex over the
 * same bytes in memory. Sizes are chosen around kDigestReadSize so that pieces end early, exactly
 * or late at a read. Failure cases also check that outputs keep their sentinel values.
 */
#include "core/base/StringConversion.h"
#include "core/files/FileDigest.h"
#include "core/files/linux/FilePosix.h"
#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <Poco/MD5Engine.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using fv_transfers::calculateFileMd5Digest;
using fv_transfers::calculateFileMd5Hex;
using fv_transfers::utf8ToWide;

namespace {

// Its 43 bytes set the offsets used in the range cases.
const char kFox[] = "The quick brown fox jumps over the lazy dog"; // 43 bytes
// Expected whenever a range starts at the end of the file or the file is empty.
const char kMd5OfNothing[] = "d41d8cd98f00b204e9800998ecf8427e";

} // namespace

// Range rules: a length of 0 means to the end, and a length past the end stops at the end. An
// offset equal to the size digests nothing. An offset past the size fails. For example, 40+100 on
// 43 bytes digests bytes 40 to 42. The largest offset with length 1 must fail rather than wrap.
TEST(FileDigest, Md5OfRanges)
{
    struct Case {
        std::uint64_t offset;
        std::uint64_t length;
        const char* md5; // null: must fail
    };
    const Case cases[] = {
        {0, 0, "9e107d9d372bb6826bd81d3542a419d6"}, // 0 and 0: the whole file
        {0, 43, "9e107d9d372bb6826bd81d3542a419d6"},
        {4, 5, "1df3746a4728276afdc24f828186f73a"},    // "quick"
        {40, 100, "06d80eb0c50b49a509b49f2424e8c805"}, // a length past the end stops there: "dog"
        {41, 0, "5bc3c1d52024c150581c7651627304b7"},   // length 0 from an offset: to the end, "og"
        {43, 0, kMd5OfNothing},                        // offset at the end: nothing to digest
        {43, 7, kMd5OfNothing},
        {44, 0, nullptr}, // past the end
        {1000, 5, nullptr},
        {std::numeric_limits<std::uint64_t>::max(), 1, nullptr},
    };
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("fox.txt"), kFox);
    for (const Case& c : cases) {
        // Shows whether a failing call wrote to the output.
        std::string md5 = "untouched";
        const bool ok = calculateFileMd5Hex(md5, utf8ToWide(dir.file("fox.txt")), c.offset, c.length);
        EXPECT_EQ(c.md5 != nullptr, ok) << c.offset << "+" << c.length;
        EXPECT_EQ(c.md5 ? c.md5 : "untouched", md5) << c.offset << "+" << c.length;
    }
}

TEST(FileDigest, Md5OfEverySizeAroundTheReadSize)
{
    // The digest read in pieces is the digest of the bytes in one piece, whichever read ends a
    // piece early, exactly or late.
    constexpr std::uint64_t read = fv_transfers::kDigestReadSize;
    struct Case {
        std::uint64_t size;
        std::uint64_t offset;
        std::uint64_t length; // 0: to the end
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, 0},
        {read - 1, 0, 0},
        {read, 0, 0},
        {read + 1, 0, 0},
        {3 * read + 12345, 0, 0},
        {3 * read + 12345, 1, read},
        {3 * read + 12345, read - 1, read + 2},
        {3 * read + 12345, 2 * read, 0},
    };
    fv_test::TempDir dir;
    const std::string content = fv_test::patternedBytes(static_cast<std::size_t>(3 * read + 12345));
    for (const Case& c : cases) {
        const std::string path = dir.file("f" + std::to_string(c.size));
        fv_test::writeFile(path, content.substr(0, static_cast<std::size_t>(c.size)));
        // Turns a length of 0 into size minus offset, to cut the expected bytes from the content.
        const std::size_t length = static_cast<std::size_t>(c.length == 0 ? c.size - c.offset : c.length);
        const std::string expected = fv_test::md5Hex(content.substr(static_cast<std::size_t>(c.offset), length));
        std::string md5;
        ASSERT_TRUE(calculateFileMd5Hex(md5, utf8ToWide(path), c.offset, c.length)) << c.size << " " << c.offset;
        EXPECT_EQ(expected, md5) << c.size << " " << c.offset << "+" << c.length;
        // The digest-bytes call takes no range, so it is compared only for cases that start at 0.
        if (c.offset != 0)
            continue;
        Poco::DigestEngine::Digest digest;
        ASSERT_TRUE(calculateFileMd5Digest(digest, utf8ToWide(path))) << c.size;
        EXPECT_EQ(expected, Poco::DigestEngine::digestToHex(digest)) << c.size;
    }
}

TEST(FileDigest, WholeFileAndItsRangesFromOneRead)
{
    constexpr std::uint64_t read = fv_transfers::kDigestReadSize;
    const std::uint64_t fileSize = 2 * read + 12345;
    struct Case {
        std::vector<std::uint64_t> sizes;
        bool ok;
    };
    // Ranges run one after another from offset 0. {read-1, 2, read+12344} adds up to fileSize,
    // with the 2-byte range crossing a read boundary. Ranges may stop short of the end of the
    // file. A range of zero bytes gets an empty string, and ranges that add up past the file fail.
    const Case cases[] = {
        {{fileSize}, true},
        {{read - 1, 2, read + 12344}, true}, // a range within one read, and across two
        {{read, read, 12345}, true},
        {{0, 5, fileSize - 5}, true}, // a range of nothing has no digest
        {{1, 1}, true},               // the file goes on past its ranges
        {{}, true},
        {{fileSize, 1}, false}, // the file ends before its ranges
    };
    fv_test::TempDir dir;
    const std::string content = fv_test::patternedBytes(static_cast<std::size_t>(fileSize));
    const std::string path = dir.file("f");
    fv_test::writeFile(path, content);
    for (const Case& c : cases) {
        std::string whole = "untouched";
        std::vector<std::string> ranges;
        EXPECT_EQ(c.ok, fv_transfers::calculateFileAndRangesMd5Hex(utf8ToWide(path), c.sizes, whole, ranges, nullptr))
            << c.sizes.size();
        if (!c.ok) {
            EXPECT_EQ("untouched", whole);
            continue;
        }
        EXPECT_EQ(fv_test::md5Hex(content), whole);
        ASSERT_EQ(c.sizes.size(), ranges.size());
        // Adding up the sizes gives each range's start in the content.
        std::size_t offset = 0;
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            const auto size = static_cast<std::size_t>(c.sizes[i]);
            EXPECT_EQ(size == 0 ? std::string() : fv_test::md5Hex(content.substr(offset, size)), ranges[i]) << i;
            offset += size;
        }
    }
    std::string whole;
    std::vector<std::string> ranges;
    // A callback that returns true makes the call fail, and so does a missing file.
    EXPECT_FALSE(
        fv_transfers::calculateFileAndRangesMd5Hex(utf8ToWide(path), {fileSize}, whole, ranges, [] { return true; }));
    EXPECT_FALSE(
        fv_transfers::calculateFileAndRangesMd5Hex(utf8ToWide(dir.file("missing")), {1}, whole, ranges, nullptr));
}

// An empty file succeeds with the digest of nothing. A missing file fails for both calls, and so
// does an empty path.
TEST(FileDigest, EmptyAndMissingFiles)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("empty"), "");
    std::string md5;
    EXPECT_TRUE(calculateFileMd5Hex(md5, utf8ToWide(dir.file("empty")), 0, 0));
    EXPECT_EQ(kMd5OfNothing, md5);

    EXPECT_FALSE(calculateFileMd5Hex(md5, utf8ToWide(dir.file("missing")), 0, 0));
    Poco::DigestEngine::Digest digest;
    EXPECT_FALSE(calculateFileMd5Digest(digest, utf8ToWide(dir.file("missing"))));
    EXPECT_FALSE(calculateFileMd5Hex(md5, L"", 0, 0));
}

TEST(FileDigest, RangeBeyondTwoGiB)
{
    fv_test::TempDir dir;
    const std::string path = dir.file("sparse 😀.bin");
    fv_test::writeFile(path, "");
    // Makes a sparse 3 GiB file (3<<30). The range starts at 5<<29, which is 2.5 GiB, so the
    // offset needs more than 32 bits. The name has a non-ASCII character to exercise the
    // conversion through utf8ToWide.
    ASSERT_EQ(0, ::truncate(path.c_str(), static_cast<off_t>(3ull << 30)));
    std::string md5;
    // 1 << 20 is one MiB.
    ASSERT_TRUE(calculateFileMd5Hex(md5, utf8ToWide(path), 5ull << 29, 1 << 20));
    EXPECT_EQ("b6d81b360a5672d80c27430f39153e2c", md5); // 1 MiB of zeros
}

TEST(FileDigest, AShortReadIsAnError)
{
    // The file holds fewer bytes than its size said when the range was planned (it shrank).
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("f"), kFox);
    fv_transfers::CFilePosix file;
    ASSERT_TRUE(file.open(dir.file("f"), false));
    Poco::MD5Engine md5;
    // A planned size of 100 against a 43-byte file: the read comes up short, from the start and
    // also from offset 40 with 10 bytes.
    EXPECT_FALSE(fv_transfers::updateDigestFromFile(md5, file, 100, 0, 0));
    // Puts the position back at the start after the first call has read from the file.
    ASSERT_TRUE(file.seek(0));
    EXPECT_FALSE(fv_transfers::updateDigestFromFile(md5, file, 100, 40, 10));
}

TEST(FileDigest, ASeekFailureIsAnError)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("f"), kFox);
    fv_transfers::CFilePosix file;
    ASSERT_TRUE(file.open(dir.file("f"), false));
    const std::uint64_t huge = std::numeric_limits<std::uint64_t>::max();
    Poco::MD5Engine md5;
    // Seeking to the largest offset minus one fails.
    EXPECT_FALSE(fv_transfers::updateDigestFromFile(md5, file, huge, huge - 1, 1));
    file.close();
    EXPECT_FALSE(fv_transfers::updateDigestFromFile(md5, file, 43, 4, 5)); // nothing open to seek in
}

TEST(FileDigest, DigestBytesAndTheirBase64)
{
    fv_test::TempDir dir;
    fv_test::writeFile(dir.file("fox.txt"), kFox);
    Poco::DigestEngine::Digest digest;
    ASSERT_TRUE(calculateFileMd5Digest(digest, utf8ToWide(dir.file("fox.txt"))));
    EXPECT_EQ("9e107d9d372bb6826bd81d3542a419d6", Poco::DigestEngine::digestToHex(digest));
    std::string encoded;
    // 16 digest bytes encode to 24 characters, ending in "==" padding.
    ASSERT_TRUE(fv_transfers::base64Encode(digest, encoded));
    EXPECT_EQ("nhB9nTcrtoJr2B01QqQZ1g==", encoded);
}

TEST(FileDigest, Base64StaysOnOneLine)
{
    std::string encoded;
    // An empty input is refused.
    EXPECT_FALSE(fv_transfers::base64Encode({}, encoded));
    ASSERT_TRUE(fv_transfers::base64Encode(std::vector<unsigned char>(300, 0xFF), encoded));
    // 300 bytes make 100 groups of 3, which encode to 4 characters each, so 400 characters with no
    // line breaks.
    EXPECT_EQ(400u, encoded.size());
    EXPECT_EQ(std::string::npos, encoded.find_first_of("\r\n"));
}

// Digests start and end on several threads at once, as uploads prepare and channels check their
// ranges: each must be right, and none may tear down what another is using (ThreadSanitizer).
TEST(FileDigest, DigestsOnSeveralThreadsAtOnce)
{
    fv_test::TempDir dir;
    const std::string path = dir.file("fox.txt");
    fv_test::writeFile(path, kFox);
    Poco::MD5Engine reference;
    reference.update(kFox);
    // The reference digest is made in memory, so a file-side error cannot make both sides agree.
    const std::string expected = Poco::DigestEngine::digestToHex(reference.digest());

    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                std::string md5;
                if (!fv_transfers::calculateFileMd5Hex(md5, fv_transfers::utf8ToWide(path), 0, 0) || md5 != expected)
                    ++wrong;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(0, wrong.load());
}
