#include "framework/RangeDigest.h"

#include "support/fixtures/TestBytes.h"
#include "support/fixtures/TestEnvironment.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace fv_transfers;
using fv_test::md5Hex;
using fv_test::patternedBytes;

namespace {

constexpr char kEmptyMd5[] = "d41d8cd98f00b204e9800998ecf8427e";

// A local file holding `content`, opened for reading.
class FileHolding {
public:
    explicit FileHolding(const std::string& content)
    {
        const std::string path = m_dir.file("range");
        fv_test::writeFile(path, content);
        EXPECT_TRUE(m_file->open(path, false));
    }
    ILocalFile& file() { return *m_file; }

private:
    fv_test::TempDir m_dir;
    std::unique_ptr<ILocalFile> m_file = createLocalFile();
};

} // namespace

TEST(RangeDigest, BytesFedInPiecesGiveTheDigestOfTheWhole)
{
    const std::string bytes = patternedBytes(100000);
    for (std::size_t piece : {1u, 7u, 4096u, 65536u, 100000u}) {
        SCOPED_TRACE(piece);
        CRangeDigest digest;
        std::size_t fed = 0;
        while (fed < bytes.size()) {
            const std::size_t size = std::min(piece, bytes.size() - fed);
            digest.update(bytes.data() + fed, size);
            fed += size;
        }
        EXPECT_TRUE(digest.covers(bytes.size()));
        EXPECT_EQ(md5Hex(bytes), digest.takeHex());
    }
}

TEST(RangeDigest, ARestartForgetsTheBytesFed)
{
    CRangeDigest digest;
    digest.update("abc", 3);
    digest.restart();
    EXPECT_TRUE(digest.covers(0));
    digest.update("xy", 2);
    EXPECT_EQ(md5Hex("xy"), digest.takeHex());
    digest.restart();
    EXPECT_EQ(kEmptyMd5, digest.takeHex());
}

// A digest that was taken, or told it covers no known count, is rebuilt from the file, from
// the range's first byte to the bytes the range has moved.
TEST(RangeDigest, ADigestThatNoLongerCoversTheRangeIsRebuiltFromTheFile)
{
    const std::string content = patternedBytes(50000);
    constexpr std::uint64_t kOffset = 1000;
    constexpr std::uint64_t kDone = 30000;
    const std::string expected = md5Hex(content.substr(kOffset, kDone));
    struct Case {
        const char* name;
        void (*leave)(CRangeDigest&);
    };
    const Case cases[] = {
        {"taken", [](CRangeDigest& digest) { digest.takeHex(); }},
        {"invalidated", [](CRangeDigest& digest) { digest.invalidate(); }},
        {"covering other bytes", [](CRangeDigest& digest) { digest.update("abc", 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileHolding file(content);
        CRangeDigest digest;
        c.leave(digest);
        EXPECT_FALSE(digest.covers(kDone));
        ASSERT_TRUE(digest.syncWithFile(file.file(), kOffset, kDone));
        EXPECT_TRUE(digest.covers(kDone));
        EXPECT_EQ(expected, digest.takeHex());
        EXPECT_FALSE(digest.covers(kDone));
    }
}

// What the stream carried stands while the digest covers the bytes: the file is not read.
TEST(RangeDigest, ADigestThatCoversTheRangeIsNotReadAgain)
{
    FileHolding file(std::string(100, 'f'));
    CRangeDigest digest;
    digest.update("streamed", 8);
    EXPECT_TRUE(digest.syncWithFile(file.file(), 10, 8));
    EXPECT_EQ(md5Hex("streamed"), digest.takeHex());
}

TEST(RangeDigest, NothingMovedNeedsNoFile)
{
    FileHolding file("");
    CRangeDigest digest;
    digest.invalidate();
    EXPECT_TRUE(digest.syncWithFile(file.file(), 5, 0));
    EXPECT_EQ(kEmptyMd5, digest.takeHex());
}

// A file that ends before the bytes moved cannot vouch for them: the digest covers no byte.
TEST(RangeDigest, AFileCutShortFailsTheRebuild)
{
    FileHolding file(patternedBytes(100));
    CRangeDigest digest;
    digest.invalidate();
    EXPECT_FALSE(digest.syncWithFile(file.file(), 50, 100));
    EXPECT_TRUE(digest.covers(0));
    digest.update("x", 1);
    EXPECT_EQ(md5Hex("x"), digest.takeHex());
}
