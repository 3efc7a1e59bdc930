#pragma once

#include "core/http/HttpResponseBodyFetcherBase.h"

namespace fv_transfers {

// Chunked transfer encoding. Chunk extensions are refused; the trailer after the last chunk is
// read past, so that the connection may carry another request.
class CHttpResponseBodyFetcherChunked : public CHttpResponseBodyFetcherBase {
public:
    enum State { ChunkStart = 0, ChunkSizeRead = 1, ChunkData = 2, ChunkDataDone = 3, LastChunk = 4 };

    // A size line longer than this, CR LF included, is refused.
    static constexpr std::size_t kMaxSizeLine = 24;
    // A trailer longer than this, its closing empty line included, is refused.
    static constexpr std::size_t kMaxTrailer = 8 * 1024;

    CHttpResponseBodyFetcherChunked(CCurlConnection* connection, const std::vector<char>* extraBytes);

    dt_error read(char* buffer, std::size_t size, std::size_t& received) override;
    dt_error getContentLength(int64_t& length) override;
    bool complete() const override;

    State state() const { return m_state; }

private:
    dt_error readChunkHeader(int64_t& size);
    dt_error readTrailer();

    int64_t m_chunkSize = 0;
    int64_t m_chunkBytesRead = 0;
    State m_state = ChunkStart;
    bool m_trailerRead = false;
};

} // namespace fv_transfers
