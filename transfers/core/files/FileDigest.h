#pragma once

#include "core/files/LocalFile.h"

#include <Poco/DigestEngine.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace fv_transfers {

// The most one read takes while a file is digested: a read costs little next to digesting its
// bytes, which are still in the caches when they are digested.
constexpr std::size_t kDigestReadSize = 1024 * 1024;

// Feeds the bytes [offset, offset + length) of a file into the engine; length 0 means "to the
// end", and a length past the end stops at the end. An offset equal to the size feeds nothing
// and succeeds; an offset past the size, a failed open or seek, or a file that ends before
// the planned bytes are read (it shrank) fail, so a wrong digest is never reported as right.
bool updateDigestFromFile(Poco::DigestEngine& engine, const std::wstring& path, std::uint64_t offset,
                          std::uint64_t length);
// The same on an open file whose size the caller knows.
bool updateDigestFromFile(Poco::DigestEngine& engine, ILocalFile& file, std::uint64_t fileSize, std::uint64_t offset,
                          std::uint64_t length);

// MD5 of a range (as above; 0 and 0: the whole file) as 32 lower-case hex digits.
bool calculateFileMd5Hex(std::string& md5Hex, const std::wstring& path, std::uint64_t offset, std::uint64_t length);
// The 16 bytes of the MD5 of the whole file.
bool calculateFileMd5Digest(Poco::DigestEngine::Digest& digest, const std::wstring& path);

// The MD5 of the whole file and of consecutive ranges of it from its first byte (their sizes in
// order), as 32 lower-case hex digits, from one read of the file; a range of size 0 gets "".
// False when the file cannot be read, ends before the ranges do, or `stopped` says so between
// two reads.
bool calculateFileAndRangesMd5Hex(const std::wstring& path, const std::vector<std::uint64_t>& rangeSizes,
                                  std::string& wholeHex, std::vector<std::string>& rangeHexes,
                                  const std::function<bool()>& stopped);

// Base64 on one line (it goes into HTTP headers); false when the result is empty.
bool base64Encode(const std::vector<unsigned char>& bytes, std::string& encoded);

} // namespace fv_transfers
