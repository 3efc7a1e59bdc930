/*
 * Decodes chunked transfer encoding as a state machine over the base's raw reads. At ChunkStart or
 * ChunkDataDone, read first pulls the next size line, then serves at most the rest of the current
 * chunk and checks the CR LF after its data. A zero-size chunk moves to LastChunk and reads
 * through the trailer at once, so complete can turn true once the bytes that came with the head
 * are all served.
 */
#include "core/http/HttpResponseBodyFetcherChunked.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

namespace fv_transfers {

namespace {

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Hex digits only, no extension, within int64.
bool parseChunkSize(const char* text, std::size_t length, int64_t& size)
{
    if (length == 0)
        return false;
    uint64_t value = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const int digit = hexValue(text[i]);
        // Before each shift the value must be at most INT64_MAX >> 4, so that value << 4 | digit
        // still fits. "7fffffffffffffff" passes, while "8000000000000000" and any 17 digits fail.
        // Any non-hex byte, such as the ';' of an extension, fails too.
        if (digit < 0 || value > (static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) >> 4))
            return false;
        value = (value << 4) | static_cast<uint64_t>(digit);
    }
    size = static_cast<int64_t>(value);
    return true;
}

} // namespace

CHttpResponseBodyFetcherChunked::CHttpResponseBodyFetcherChunked(CCurlConnection* connection,
                                                                 const std::vector<char>* extraBytes)
    : CHttpResponseBodyFetcherBase(connection, extraBytes, Chunked)
{
}

dt_error CHttpResponseBodyFetcherChunked::getContentLength(int64_t& length)
{
    switch (m_state) {
    case ChunkStart:
    case ChunkDataDone: return readChunkHeader(length);
    case ChunkSizeRead:
    case ChunkData: length = m_chunkSize; return dt_success;
    case LastChunk: length = 0; return dt_success;
    }
    // Reached only if m_state holds a value outside the enum.
    return dt_invalid_chunked_body;
}

dt_error CHttpResponseBodyFetcherChunked::readChunkHeader(int64_t& size)
{
    char line[kMaxSizeLine];
    std::size_t length = 0;
    for (;;) {
        // The check comes before each byte is read. A line of exactly 24 bytes ending in LF is
        // accepted, and a 25th byte is refused.
        if (length == kMaxSizeLine) {
            return fail(dt_invalid_chunked_body,
                        "chunk size line longer than " + std::to_string(kMaxSizeLine) + " bytes");
        }
        // Bytes are read one at a time so that nothing past the LF is taken from the connection.
        const dt_error result = readRawExact(line + length, 1);
        if (result != dt_success)
            return result;
        ++length;
        if (line[length - 1] == '\n')
            break;
    }
    // The line needs at least one hex digit plus CR LF. "a\r\n" (3 bytes) gives 10, while a bare
    // "\r\n" or a line ending in LF without CR is refused.
    if (length < 3 || line[length - 2] != '\r' || !parseChunkSize(line, length - 2, size))
        return fail(dt_invalid_chunked_body, "invalid chunk size line");
    m_chunkSize = size;
    m_chunkBytesRead = 0;
    m_state = size == 0 ? LastChunk : ChunkSizeRead;
    // The trailer is read at once after the last chunk so that the connection is left at the start
    // of the next response.
    return size == 0 ? readTrailer() : dt_success;
}

dt_error CHttpResponseBodyFetcherChunked::readTrailer()
{
    // Fields up to an empty line; their values mean nothing to us.
    std::size_t lineLength = 0;
    // `total` counts every byte, so the empty line must arrive within kMaxTrailer bytes. With no
    // trailer fields, "\r\n" ends it after 2 bytes.
    for (std::size_t total = 1; total <= kMaxTrailer; ++total) {
        char c = 0;
        const dt_error result = readRawExact(&c, 1);
        if (result != dt_success)
            return result;
        if (c == '\n' && lineLength == 0) {
            m_trailerRead = true;
            return dt_success;
        }
        // CR does not lengthen the line, so "\r\n" counts as empty; any other byte makes the
        // current line non-empty.
        lineLength = c == '\n' ? 0 : c == '\r' ? lineLength : lineLength + 1;
    }
    return fail(dt_invalid_chunked_body, "trailer longer than " + std::to_string(kMaxTrailer) + " bytes");
}

bool CHttpResponseBodyFetcherChunked::complete() const
{
    return m_state == LastChunk && m_trailerRead && extraBytesServed();
}

dt_error CHttpResponseBodyFetcherChunked::read(char* buffer, std::size_t size, std::size_t& received)
{
    received = 0;
    if (m_state == ChunkStart || m_state == ChunkDataDone) {
        int64_t length = 0;
        const dt_error result = getContentLength(length);
        if (result != dt_success)
            return result;
    }
    if (m_state == LastChunk || size == 0)
        return dt_success;
    // Here m_chunkBytesRead < m_chunkSize, since reaching equality moves the state to
    // ChunkDataDone, so `left` is positive.
    const auto left = static_cast<uint64_t>(m_chunkSize - m_chunkBytesRead);
    const std::size_t wanted = static_cast<std::size_t>(std::min<uint64_t>(size, left));
    dt_error result = readRaw(buffer, wanted, received);
    if (result != dt_success)
        return result;
    m_chunkBytesRead += static_cast<int64_t>(received);
    m_state = ChunkData;
    if (m_chunkBytesRead == m_chunkSize) {
        char lineEnd[2];
        // The CR LF is consumed right after the chunk's last data byte, so the next call starts at
        // a size line.
        result = readRawExact(lineEnd, sizeof lineEnd);
        if (result != dt_success)
            return result;
        if (lineEnd[0] != '\r' || lineEnd[1] != '\n')
            return fail(dt_invalid_chunked_body, "chunk data not followed by CR LF");
        m_state = ChunkDataDone;
    }
    return dt_success;
}

} // namespace fv_transfers
