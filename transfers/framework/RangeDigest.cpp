/*
 * Keeps an MD5 over a range's leading bytes in step with the file. Sync rebuilds from zero unless
 * the count is exact, extend reads only the missing tail, and taking the hex leaves the count
 * unknown.
 */
#include "framework/RangeDigest.h"

#include "core/files/FileDigest.h"

#include <Poco/DigestEngine.h>

namespace fv_transfers {

void CRangeDigest::restart()
{
    m_md5.reset();
    m_covered = 0;
}

bool CRangeDigest::syncWithFile(ILocalFile& file, std::uint64_t rangeOffset, std::uint64_t bytes)
{
    if (covers(bytes))
        return true;
    // The digest covers the range from its first byte: rebuild it from what the file holds.
    restart();
    return readFrom(file, rangeOffset, bytes);
}

bool CRangeDigest::extendFromFile(ILocalFile& file, std::uint64_t rangeOffset, std::uint64_t bytes)
{
    // Bytes already covered cannot be taken out of the digest, and kUnknown exceeds any count, so
    // both cases restart from the first byte.
    if (m_covered > bytes)
        restart();
    return readFrom(file, rangeOffset, bytes);
}

bool CRangeDigest::readFrom(ILocalFile& file, std::uint64_t rangeOffset, std::uint64_t bytes)
{
    const std::uint64_t from = m_covered;
    // A failed read leaves the digest partly fed, so it restarts to cover no byte.
    if (bytes > from && !updateDigestFromFile(m_md5, file, rangeOffset + bytes, rangeOffset + from, bytes - from)) {
        restart();
        return false;
    }
    m_covered = bytes;
    return true;
}

std::string CRangeDigest::takeHex()
{
    m_covered = kUnknown;
    return Poco::DigestEngine::digestToHex(m_md5.digest());
}

} // namespace fv_transfers
