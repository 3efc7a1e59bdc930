/*
 * Serves a body bounded by a declared length or, when the length is -1, by the peer's close. read
 * caps each request at the bytes still due. getContentLength reports the declared length, or 0
 * once a close-delimited body has ended, which ends a caller's loop.
 */
#include "core/http/HttpResponseBodyFetcherRawContent.h"

#include <algorithm>
#include <cstdint>

namespace fv_transfers {

CHttpResponseBodyFetcherRawContent::CHttpResponseBodyFetcherRawContent(CCurlConnection* connection,
                                                                       const std::vector<char>* extraBytes,
                                                                       int64_t contentLength)
    : CHttpResponseBodyFetcherBase(connection, extraBytes, Raw), m_contentLength(contentLength)
{
}

dt_error CHttpResponseBodyFetcherRawContent::getContentLength(int64_t& length)
{
    // A length of -1 is reported until the close is seen, and 0 after it.
    length = m_contentLength < 0 && m_closed ? 0 : m_contentLength;
    return dt_success;
}

bool CHttpResponseBodyFetcherRawContent::complete() const
{
    // A close-delimited body is never complete, so its connection is not offered for another
    // request.
    return m_contentLength >= 0 && m_totalRead == m_contentLength && extraBytesServed();
}

dt_error CHttpResponseBodyFetcherRawContent::read(char* buffer, std::size_t size, std::size_t& received)
{
    received = 0;
    std::size_t wanted = size;
    if (m_contentLength >= 0)
        wanted =
            static_cast<std::size_t>(std::min<uint64_t>(size, static_cast<uint64_t>(m_contentLength - m_totalRead)));
    // At the declared end, or after the close, the result is success with 0 bytes, which is the
    // end signal of the interface.
    if (wanted == 0 || m_closed)
        return dt_success;
    const dt_error result = readRaw(buffer, wanted, received);
    // With a declared length, a close before the end is passed on as dt_connection_closed.
    if (result == dt_connection_closed && m_contentLength < 0) {
        // Without a length the peer's close is the end of the body.
        m_closed = true;
        return dt_success;
    }
    m_totalRead += static_cast<int64_t>(received);
    return result;
}

} // namespace fv_transfers
