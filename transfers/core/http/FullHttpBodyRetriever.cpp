/*
 * Reads a whole response body into a string through an IHttpResponseBodyFetcher, with a size cap.
 * Each pass asks getBodyInfo for the length of the next piece, then reads that piece in reads of
 * at most 64 KiB. A chunked body repeats passes until a zero length; a raw body ends after one
 * pass. The body is appended to `out` only on success, so a failure leaves `out` as it was.
 */
#include "core/http/FullHttpBodyRetriever.h"

#include "core/base/FvTransfersException.h"
#include "core/log/FvTransfersLogger.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace fv_transfers {

CFullHttpBodyRetriever::CFullHttpBodyRetriever(IHttpResponseBodyFetcher* pFetcher, std::size_t maxBodySize)
    : m_fetcher(pFetcher), m_maxBodySize(maxBodySize)
{
    // A null fetcher is refused here, so retrieve uses m_fetcher without checking it.
    if (!pFetcher)
        throw CInvalidParamException("fv_transfers::CFullHttpBodyRetriever::CFullHttpBodyRetriever", "pFetcher");
}

dt_error CFullHttpBodyRetriever::retrieve(std::string& out)
{
    constexpr std::size_t kReadSize = 64 * 1024;
    std::string body;
    // Sized by the first read that needs it: a short answer (the usual REST one) costs no buffer
    // of the largest read.
    std::vector<char> buffer;
    for (;;) {
        int64_t length = 0;
        int encoding = 0;
        const dt_error info = m_fetcher->getBodyInfo(length, encoding);
        if (info != dt_success)
            return info;
        if (length == 0)
            break;
        // body.size() never exceeds m_maxBodySize, because every append is checked first, so the
        // subtraction cannot wrap. A length of -1 skips this check and relies on the check after
        // each read.
        if (length > 0 && static_cast<uint64_t>(length) > m_maxBodySize - body.size()) {
            FV_LOG_ERROR("CFullHttpBodyRetriever::retrieve: body of " << length << " bytes exceeds the limit of "
                                                                      << m_maxBodySize);
            return dt_general_error;
        }
        // One pass: the declared piece, or, without a length, everything up to the close.
        // The buffer grows with the bytes that really arrive.
        int64_t passLeft = length;
        bool ended = false;
        // With passLeft at -1 the loop never counts down to 0 and ends only at a zero-byte read.
        // With a declared 150000 bytes, the reads ask for 65536, 65536 and then 18928.
        while (passLeft != 0) {
            const std::size_t wanted =
                passLeft > 0 ? static_cast<std::size_t>(std::min<int64_t>(passLeft, kReadSize)) : kReadSize;
            if (buffer.size() < wanted)
                buffer.resize(wanted);
            std::size_t received = 0;
            const dt_error result = m_fetcher->read(buffer.data(), wanted, received);
            if (result != dt_success)
                return result;
            // Zero bytes means the body ended; `ended` also stops the outer loop, so no further
            // getBodyInfo is asked.
            if (received == 0) {
                ended = true;
                break;
            }
            if (received > m_maxBodySize - body.size()) {
                FV_LOG_ERROR("CFullHttpBodyRetriever::retrieve: body exceeds the limit of " << m_maxBodySize);
                return dt_general_error;
            }
            body.append(buffer.data(), received);
            if (passLeft > 0)
                passLeft -= static_cast<int64_t>(received);
        }
        // A raw body is done after one pass. A chunked one goes back to getBodyInfo for the next
        // chunk's size.
        if (ended || encoding != IHttpResponseBodyFetcher::Chunked)
            break;
    }
    FV_LOG_TRACE("Received body: " << body);
    out.append(body);
    return dt_success;
}

} // namespace fv_transfers
