#pragma once

#include "core/files/LocalFile.h"
#include "core/files/Md5Engine.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace fv_transfers {

// The MD5 of the first bytes of a range: fed the bytes as they move, and rebuilt from the file
// when it no longer covers exactly the bytes the range has moved (a channel built from a
// checkpoint, a digest taken, a retry that continues).
class CRangeDigest {
public:
    // Covers no byte: the range's first byte comes next.
    void restart();
    // Covers no known count of bytes: the next sync rebuilds it from the file.
    void invalidate() { m_covered = kUnknown; }
    void update(const void* data, std::size_t size)
    {
        m_md5.update(data, size);
        m_covered += size;
    }
    bool covers(std::uint64_t bytes) const { return m_covered == bytes; }
    // The bytes of the range it covers; none known after invalidate() or takeHex().
    std::optional<std::uint64_t> covered() const
    {
        return m_covered == kUnknown ? std::nullopt : std::optional<std::uint64_t>(m_covered);
    }
    // Makes it cover the first `bytes` of the range that starts at `rangeOffset` of `file`, read
    // from the file unless it covers them already; false, covering no byte, when the file cannot
    // be read that far. Moves the file's position.
    bool syncWithFile(ILocalFile& file, std::uint64_t rangeOffset, std::uint64_t bytes);
    // Makes it cover the first `bytes` of the range, reading from `file` only the bytes it does
    // not cover yet (all of them when it covers more, or an unknown count). False, covering no
    // byte, when the file cannot be read that far. Moves the file's position.
    bool extendFromFile(ILocalFile& file, std::uint64_t rangeOffset, std::uint64_t bytes);
    // Lower-case hex of the bytes it covers; ends it, so that the next sync rebuilds it.
    std::string takeHex();

private:
    bool readFrom(ILocalFile& file, std::uint64_t rangeOffset, std::uint64_t bytes);

    static constexpr std::uint64_t kUnknown = std::numeric_limits<std::uint64_t>::max();

    CMd5Engine m_md5;
    std::uint64_t m_covered = 0;
};

} // namespace fv_transfers
