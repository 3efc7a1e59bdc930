/*
 * Computes MD5 digests of a local file, either of one byte range or of the whole file together
 * with consecutive ranges in a single pass, and base64-encodes bytes. openToDigest opens the file
 * for sequential reading and reports its size. updateDigestFromFile feeds a range into any Poco
 * digest engine, in reads of at most kDigestReadSize, and the MD5 helpers build on it. Every
 * public function logs exceptions and returns false; the MD5 ones write their results only on
 * success.
 */
#include "core/files/FileDigest.h"

#include "core/base/ExceptionText.h"
#include "core/base/StringConversion.h"
#include "core/files/LocalFile.h"
#include "core/files/Md5Engine.h"
#include "core/log/FvTransfersLogger.h"

#include <Poco/Base64Encoder.h>
#include <Poco/File.h>

#include <algorithm>
#include <cstddef>
#include <exception>
#include <memory>
#include <sstream>

namespace fv_transfers {

namespace {

// The file opened to be read from start to end, and its size; null when it cannot be opened.
std::unique_ptr<ILocalFile> openToDigest(const std::wstring& path, std::uint64_t& size, const char* caller)
{
    const std::string utf8 = wideToUtf8(path);
    std::unique_ptr<ILocalFile> file = createLocalFile();
    if (!file->open(utf8, false)) {
        FV_LOG_ERROR(caller << ": cannot open " << utf8);
        return nullptr;
    }
    // This size bounds every later read: bytes appended afterwards are not digested.
    size = Poco::File(utf8).getSize();
    file->adviseSequential();
    return file;
}

} // namespace

bool updateDigestFromFile(Poco::DigestEngine& engine, ILocalFile& file, std::uint64_t fileSize, std::uint64_t offset,
                          std::uint64_t length)
{
    // An offset equal to the size passes and digests nothing.
    if (offset > fileSize) {
        FV_LOG_ERROR("updateDigestFromFile: offset " << offset << " is past the end of the file (" << fileSize
                                                     << " bytes)");
        return false;
    }
    // Seeks even to 0: an open file may stand anywhere.
    if (!file.seek(offset)) {
        FV_LOG_ERROR("updateDigestFromFile: cannot seek to " << offset);
        return false;
    }
    const std::uint64_t rest = fileSize - offset;
    // Length 0 means to the end. With a 100-byte file and offset 40, length 0 reads 60 bytes, and
    // length 80 is clipped to 60.
    std::uint64_t remaining = length == 0 ? rest : std::min(length, rest);
    // One buffer for the whole range, never larger than the range: a small file costs no more
    // than its own size.
    std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kDigestReadSize)));
    while (remaining > 0) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
        std::size_t count = 0;
        // A read shorter than wanted just loops for the rest; a failure leaves the engine partly
        // fed, and the callers here then drop it.
        if (!file.read(buffer.data(), wanted, count)) {
            FV_LOG_ERROR("updateDigestFromFile: the file ended or failed with " << remaining << " bytes still to read");
            return false;
        }
        engine.update(buffer.data(), static_cast<unsigned>(count));
        remaining -= static_cast<std::uint64_t>(count);
    }
    return true;
}

bool updateDigestFromFile(Poco::DigestEngine& engine, const std::wstring& path, std::uint64_t offset,
                          std::uint64_t length)
{
    try {
        std::uint64_t size = 0;
        const std::unique_ptr<ILocalFile> file = openToDigest(path, size, "updateDigestFromFile");
        return file && updateDigestFromFile(engine, *file, size, offset, length);
    } catch (const std::exception& e) {
        FV_LOG_ERROR("updateDigestFromFile: Exception: " << exceptionText(e));
        return false;
    }
}

bool calculateFileMd5Hex(std::string& md5Hex, const std::wstring& path, std::uint64_t offset, std::uint64_t length)
{
    try {
        CMd5Engine md5;
        if (!updateDigestFromFile(md5, path, offset, length))
            return false;
        md5Hex = Poco::DigestEngine::digestToHex(md5.digest());
        return true;
    } catch (const std::exception& e) {
        FV_LOG_ERROR("calculateFileMd5Hex: Exception: " << exceptionText(e));
        return false;
    }
}

bool calculateFileMd5Digest(Poco::DigestEngine::Digest& digest, const std::wstring& path)
{
    try {
        CMd5Engine md5;
        // Offset 0 and length 0: the whole file.
        if (!updateDigestFromFile(md5, path, 0, 0))
            return false;
        digest = md5.digest();
        return true;
    } catch (const std::exception& e) {
        FV_LOG_ERROR("calculateFileMd5Digest: Exception: " << exceptionText(e));
        return false;
    }
}

bool calculateFileAndRangesMd5Hex(const std::wstring& path, const std::vector<std::uint64_t>& rangeSizes,
                                  std::string& wholeHex, std::vector<std::string>& rangeHexes,
                                  const std::function<bool()>& stopped)
{
    try {
        std::uint64_t remaining = 0;
        const std::unique_ptr<ILocalFile> file = openToDigest(path, remaining, "calculateFileAndRangesMd5Hex");
        if (!file)
            return false;
        CMd5Engine whole;
        CMd5Engine range;
        std::vector<std::string> hexes;
        auto size = rangeSizes.begin();
        // rangeLeft counts the bytes of the current range still to be fed.
        std::uint64_t rangeLeft = size == rangeSizes.end() ? 0 : *size;
        // Ranges of size 0 have no digest; each one that ends is closed before the next starts.
        const auto closeEndedRanges = [&] {
            while (size != rangeSizes.end() && rangeLeft == 0) {
                // Poco's digest() also resets the engine, so one engine serves every range in
                // turn. Sizes {0, 3} give an empty hex at once, then the hex of bytes 0–2.
                hexes.push_back(*size == 0 ? std::string() : Poco::DigestEngine::digestToHex(range.digest()));
                if (++size != rangeSizes.end())
                    rangeLeft = *size;
            }
        };
        // Run before any read, so leading size-0 ranges are closed even for an empty file.
        closeEndedRanges();
        std::vector<unsigned char> buffer(
            static_cast<std::size_t>(std::min<std::uint64_t>(remaining, kDigestReadSize)));
        while (remaining > 0) {
            // Checked before each read; a stop leaves the outputs untouched.
            if (stopped && stopped())
                return false;
            const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, buffer.size()));
            std::size_t count = 0;
            if (!file->read(buffer.data(), wanted, count)) {
                FV_LOG_ERROR("calculateFileAndRangesMd5Hex: the file ended or failed with " << remaining
                                                                                            << " bytes still to read");
                return false;
            }
            whole.update(buffer.data(), static_cast<unsigned>(count));
            remaining -= count;
            // One read can close several ranges: with sizes {3, 2} and a 5-byte read, bytes 0–2
            // close the first and 3–4 the second. Bytes after the last range feed only the whole
            // digest.
            for (std::size_t used = 0; used < count && size != rangeSizes.end();) {
                const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(rangeLeft, count - used));
                range.update(buffer.data() + used, static_cast<unsigned>(part));
                used += part;
                rangeLeft -= part;
                closeEndedRanges();
            }
        }
        // Ranges reaching past the end of the file fail here; ranges ending before it do not.
        if (size != rangeSizes.end()) {
            FV_LOG_ERROR("calculateFileAndRangesMd5Hex: the file ends before its last range");
            return false;
        }
        wholeHex = Poco::DigestEngine::digestToHex(whole.digest());
        rangeHexes = std::move(hexes);
        return true;
    } catch (const std::exception& e) {
        FV_LOG_ERROR("calculateFileAndRangesMd5Hex: Exception: " << exceptionText(e));
        return false;
    }
}

bool base64Encode(const std::vector<unsigned char>& bytes, std::string& encoded)
{
    try {
        std::ostringstream text;
        Poco::Base64Encoder encoder(text);
        // Line length 0 keeps the text on one line, with no breaks inserted.
        encoder.rdbuf()->setLineLength(0);
        encoder.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // close() writes out the last, padded group before the text is taken.
        encoder.close();
        encoded = text.str();
        // Empty input gives empty text and so a false result.
        return !encoded.empty();
    } catch (const std::exception& e) {
        FV_LOG_ERROR("base64Encode: Exception: " << exceptionText(e));
        return false;
    }
}

} // namespace fv_transfers
