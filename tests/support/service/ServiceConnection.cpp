/*
 * Serves the HTTP/1.x requests that arrive on one accepted socket, one after another while
 * keep-alive allows. Each request's head is read into m_pending, parsed, given the fault the
 * context's plan holds for it, logged, and passed to the matching route handler; any body the
 * handler left unread is then drained, and the answer is written, reshaped by the fault where
 * there is one (chunked, cut, trickled, stalled, a wrong ETag or length). Bytes go out through
 * sendRaw, which paces trickled pieces, and then sendCapped, which applies the rate cap; body
 * bytes come in through readBody, which sends "100 Continue" only on the first read. serveOne
 * resets the per-request state (body left, continue flags, trickle) before anything reads the
 * body, and finishLogged closes the log entry once, before the last bytes of the answer leave.
 */
#include "support/service/ServiceConnection.h"

#include <Poco/Exception.h>
#include <Poco/NumberParser.h>
#include <Poco/Net/HTTPResponse.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <sys/socket.h>

namespace fv_test {

namespace {

// Largest piece per socket read or send and per body block; also the chunk size when a chunked
// fault names none.
constexpr size_t kBlock = 64 * 1024;

// Strips spaces and tabs at both ends: "  a b \t" gives "a b"; a value of blanks only gives an
// empty string.
std::string trim(const std::string& text)
{
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// The request line and fields up to (not including) the empty line; false when malformed.
bool parseHead(const std::string& text, RequestHead& head)
{
    // The text ends with the CRLF of its last line, because readHead keeps the first two bytes of
    // the blank-line terminator.
    size_t lineEnd = text.find("\r\n");
    const std::string requestLine = text.substr(0, lineEnd);
    const size_t firstSpace = requestLine.find(' ');
    const size_t lastSpace = requestLine.rfind(' ');
    // The method runs up to the first space and the version follows the last one, so both must be
    // non-empty. "GET / HTTP/1.1" passes; "GET  HTTP/1.1" has first space 3 and last space 4 and
    // is refused for its empty target.
    if (firstSpace == std::string::npos || firstSpace == 0 || lastSpace <= firstSpace + 1)
        return false;
    head.method = requestLine.substr(0, firstSpace);
    head.target = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
    head.version = requestLine.substr(lastSpace + 1);
    // A target with spaces in it is kept: clients that insert values raw are what tests look for.
    if (head.version.compare(0, 7, "HTTP/1.") != 0)
        return false;
    // The loop stops when the CRLF just found ends the text, so a field that is the last line of
    // the head is still parsed.
    while (lineEnd != std::string::npos && lineEnd + 2 < text.size()) {
        const size_t start = lineEnd + 2;
        lineEnd = text.find("\r\n", start);
        const std::string line = text.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        // Any line without a colon, with a colon first, or with a space or tab before the colon
        // rejects the whole head; folded continuation lines start with whitespace and are rejected
        // too.
        if (colon == std::string::npos || colon == 0 || line.find_first_of(" \t") < colon)
            return false;
        head.headers.add(line.substr(0, colon), trim(line.substr(colon + 1)));
    }
    return true;
}

std::string statusLine(const ServiceResponse& response)
{
    // An empty reason falls back to Poco's standard phrase for the status code.
    const std::string reason = response.reason.empty()
                                   ? Poco::Net::HTTPResponse::getReasonForStatus(
                                         static_cast<Poco::Net::HTTPResponse::HTTPStatus>(response.status))
                                   : response.reason;
    // The status line always says HTTP/1.1, whatever version the request used.
    return "HTTP/1.1 " + std::to_string(response.status) + " " + reason + "\r\n";
}

std::string serializeHead(const ServiceResponse& response)
{
    std::string head = statusLine(response);
    for (const HttpHeaders::Field& field : response.headers.fields())
        head += field.first + ": " + field.second + "\r\n";
    return head + "\r\n";
}

// A well-formed ETag that is certainly not the right one.
std::string wrongEtag(std::string etag)
{
    // The first hex digit is switched between '0' and '1', so "\"abc\"" becomes "\"0bc\"" and the
    // quoting stays intact. An ETag without any hex digit is replaced by a fixed one.
    const size_t digit = etag.find_first_of("0123456789abcdefABCDEF");
    if (digit == std::string::npos)
        return "\"00000000000000000000000000000000\"";
    etag[digit] = etag[digit] == '0' ? '1' : '0';
    return etag;
}

// Fault::kHalf selects half of the total; any other offset is clamped to it. With a total of 1000,
// kHalf gives 500 and 4096 gives 1000.
size_t limitFor(size_t atByte, uint64_t total)
{
    return atByte == Fault::kHalf ? static_cast<size_t>(total / 2)
                                  : static_cast<size_t>(std::min<uint64_t>(atByte, total));
}

// Cuts a body into the chunk sizes asked for (the last size repeats; the remainder is the
// last chunk) and frames each chunk.
class Chunker {
public:
    explicit Chunker(std::vector<size_t> sizes) : m_sizes(std::move(sizes))
    {
        // A sizes list of zero length falls back to single kBlock chunks, and a size of 0 is
        // raised to 1 so that add always makes progress.
        if (m_sizes.empty())
            m_sizes.push_back(kBlock);
        for (size_t& size : m_sizes)
            size = std::max<size_t>(size, 1);
    }

    // Appends body bytes; calls `emit` with each whole chunk, framed.
    template <typename Emit> bool add(const char* data, size_t size, Emit&& emit)
    {
        // Sizes {3, 5} and a 20-byte body give chunks of 3, 5, 5 and 5; the 2 bytes left over go
        // out in finish.
        m_buffer.append(data, size);
        while (m_buffer.size() >= currentSize()) {
            const size_t chunk = currentSize();
            // When emit fails, the chunk stays in the buffer and the caller stops sending.
            if (!emit(frame(m_buffer.substr(0, chunk))))
                return false;
            m_buffer.erase(0, chunk);
            m_next = std::min(m_next + 1, m_sizes.size() - 1);
        }
        return true;
    }

    template <typename Emit> bool finish(Emit&& emit)
    {
        // Any remainder goes out as a final short chunk, followed by the zero-length chunk with an
        // empty trailer.
        if (!m_buffer.empty() && !emit(frame(m_buffer)))
            return false;
        return emit("0\r\n\r\n");
    }

private:
    size_t currentSize() const { return m_sizes[m_next]; }
    static std::string frame(const std::string& data)
    {
        char size[32];
        // The chunk size is written in lowercase hex, as chunked framing requires: 26 bytes give
        // "1a\r\n".
        std::snprintf(size, sizeof size, "%zx\r\n", data.size());
        return size + data + "\r\n";
    }

    std::vector<size_t> m_sizes;
    size_t m_next = 0;
    std::string m_buffer;
};

} // namespace

// Reads and sends get separate limiters with the same rate and the same stop signal.
ServiceConnection::ServiceConnection(Poco::Net::StreamSocket socket, uint64_t id, bool secure, ServiceContext& context)
    : m_socket(std::move(socket)), m_id(id), m_secure(secure), m_context(context),
      m_sendRate(context.rateBytesPerSecond, context.stop), m_readRate(context.rateBytesPerSecond, context.stop)
{
}

// Every exception is swallowed here. The loop ends when the service stops, when serveOne declines
// keep-alive, or after maxRequests answers (0 means no limit); with maxRequests 1 the connection
// ends after its first answer, even one sent with keep-alive.
void ServiceConnection::run()
{
    try {
        unsigned served = 0;
        while (!m_context.stop.raised() && serveOne()) {
            if (m_context.maxRequests != 0 && ++served >= m_context.maxRequests)
                break;
        }
    } catch (...) {
        // A peer that vanished or a TLS failure ends the connection; the caller closes it.
    }
}

bool ServiceConnection::serveOne()
{
    std::string text;
    if (!readHead(text))
        return false;
    RequestHead head;
    // A malformed head gets 400 and the connection closes, because the end of any body it carries
    // cannot be known.
    if (!parseHead(text, head)) {
        ServiceResponse response;
        response.setBody(400, "malformed request head", "text/plain");
        writeResponse(head, response, std::nullopt, false);
        return false;
    }
    // Per-request state is reset before anything can read the body or send a continue.
    m_bodyRemaining = 0;
    m_continueSent = false;
    m_ignoreExpect = false;
    m_expectContinue = equalsIgnoreCase(head.headers.get("Expect"), "100-continue");
    m_tricklePiece = 0;
    m_trickleBegun = false;
    // The fault is planned before the request shows in the log: a test that saw the request
    // logged knows which rule it met, whatever another connection does meanwhile.
    const std::optional<Fault> fault =
        readableBody(head) ? m_context.faults.take(head.method, head.path(), head.headers) : std::nullopt;
    // Only requests with readable framing take a fault, so one refused for its framing leaves the
    // plan's rules unused.
    m_logIndex = m_context.log.begin(
        LoggedRequest{m_id, m_secure, head.method, head.target, head.path(), head.version, head.headers, {}, 0});
    m_logOpen = true;
    const bool keepAlive = serveLogged(head, fault);
    finishLogged();
    return keepAlive;
}

// Safe to call more than once; only the first call after begin closes the log entry.
void ServiceConnection::finishLogged()
{
    if (!m_logOpen)
        return;
    m_logOpen = false;
    m_context.log.finish(m_logIndex);
}

// A Transfer-Encoding header, or a Content-Length that does not parse as an unsigned 64-bit
// number, makes the body unreadable. No Content-Length at all means an empty body.
bool ServiceConnection::readableBody(const RequestHead& head)
{
    Poco::UInt64 declared = 0;
    const std::string contentLength = head.headers.get("Content-Length");
    return !head.headers.has("Transfer-Encoding") &&
           (contentLength.empty() || Poco::NumberParser::tryParseUnsigned64(contentLength, declared));
}

bool ServiceConnection::serveLogged(const RequestHead& head, const std::optional<Fault>& fault)
{
    ServiceResponse response;
    // These requests are answered and then the connection closes, because their body cannot be
    // skipped to reach the next request.
    if (!readableBody(head)) {
        if (head.headers.has("Transfer-Encoding"))
            response.setBody(501, "chunked requests are not supported", "text/plain");
        else
            response.setBody(400, "bad Content-Length", "text/plain");
        writeResponse(head, response, std::nullopt, false);
        return false;
    }
    const std::string contentLength = head.headers.get("Content-Length");
    m_bodyRemaining = contentLength.empty() ? 0 : Poco::NumberParser::parseUnsigned64(contentLength);

    bool callRoute = true;
    if (fault) {
        switch (fault->kind) {
        // Stall sends nothing until the service stops, and Delay drops the connection when the
        // stop comes during its wait. Status replaces the route's answer but still drains the
        // body.
        case Fault::Kind::Stall: m_context.stop.wait(); return false;
        case Fault::Kind::Delay:
            if (m_context.stop.waitFor(std::chrono::milliseconds(fault->delayMs)))
                return false;
            break;
        case Fault::Kind::Status:
            response.setBody(fault->status, fault->body, fault->contentType);
            callRoute = false;
            break;
        case Fault::Kind::MalformedHead: sendRaw(fault->raw); return false;
        // The body is read up to the fault's offset before the close; with a 1000-byte body and
        // kHalf the first 500 bytes arrive and are logged. readBodyPrefix sends any 100 Continue
        // first, so the client does send those bytes.
        case Fault::Kind::CloseMidRequest: readBodyPrefix(limitFor(fault->atByte, m_bodyRemaining)); return false;
        case Fault::Kind::StallRequest:
            readBodyPrefix(limitFor(fault->atByte, m_bodyRemaining));
            m_context.stop.wait();
            return false;
        default: break;
        }
    }
    if (callRoute)
        dispatch(head, response);
    // These faults act on whatever answer the route or a Status fault produced, after it was
    // built.
    if (fault && fault->kind == Fault::Kind::WrongEtag)
        response.headers.set("ETag", wrongEtag(response.headers.get("ETag")));
    if (fault && fault->kind == Fault::Kind::Mutate && fault->mutate)
        fault->mutate(response);
    if (fault && fault->kind == Fault::Kind::CutChunked && !fault->body.empty())
        response.body = fault->body;

    const std::string connection = head.headers.get("Connection");
    // HTTP/1.0 keeps the connection only with "Connection: keep-alive"; HTTP/1.1 keeps it unless
    // the client or the response asks to close.
    bool keepAlive = !response.close && !equalsIgnoreCase(connection, "close") &&
                     (head.version != "HTTP/1.0" || equalsIgnoreCase(connection, "keep-alive"));
    if (!finishBody(keepAlive))
        return false;
    return writeResponse(head, response, fault, keepAlive) && keepAlive;
}

bool ServiceConnection::readHead(std::string& head)
{
    // Bytes received after the head stay in m_pending as the start of the body or of the next
    // request.
    std::string& data = m_pending;
    size_t searchFrom = 0;
    while (true) {
        const size_t end = data.find("\r\n\r\n", searchFrom);
        if (end != std::string::npos) {
            head = data.substr(0, end + 2);
            data.erase(0, end + 4);
            return true;
        }
        // The size limit is checked only while no terminator has been found; an oversized head
        // gets 431 and the connection closes.
        if (data.size() > kMaxHeadBytes) {
            ServiceResponse response;
            response.setBody(431, "request head too large", "text/plain");
            writeResponse(RequestHead{}, response, std::nullopt, false);
            return false;
        }
        // The search restarts three bytes before the end, so a terminator split across reads is
        // still found: 100 buffered bytes ending "\r\n\r" are searched again from byte 97.
        searchFrom = data.size() < 3 ? 0 : data.size() - 3;
        char buffer[4096];
        const size_t got = receive(buffer, sizeof buffer);
        // A closed or failed socket ends the connection without any answer.
        if (got == 0)
            return false;
        data.append(buffer, got);
    }
}

void ServiceConnection::dispatch(const RequestHead& head, ServiceResponse& response)
{
    const std::string path = head.path();
    std::optional<RouteTable::Match> match = m_context.routes.find(head.method, path);
    // A path that exists under another method gets 405, and an unknown path gets 404.
    if (!match) {
        const bool known = m_context.routes.knowsPath(path);
        response.setBody(known ? 405 : 404, known ? "method not allowed" : "no such route", "text/plain");
        return;
    }
    ServiceRequest request(head, m_id, m_secure, *this);
    request.setParams(std::move(match->params));
    try {
        match->handler(request, response);
    } catch (const std::exception& error) {
        // The handler's partial answer is dropped completely and the connection closes after the
        // 500. Only std::exception is caught here; anything else reaches run.
        response = ServiceResponse();
        response.setBody(500, std::string("handler failed: ") + error.what(), "text/plain");
        response.close = true;
    }
}

// A body the handler left unread is consumed, so the connection can carry the next request;
// unless the client still waits for "100 Continue" and has not sent it at all.
bool ServiceConnection::finishBody(bool& keepAlive)
{
    // A client still waiting for "100 Continue" has not sent its body, so draining it would block;
    // the connection closes after the answer instead. When the client closes mid-body, readBody
    // throws, which ends the connection in run.
    if (m_bodyRemaining == 0)
        return true;
    if (m_expectContinue && !m_continueSent) {
        keepAlive = false;
        return true;
    }
    char buffer[16384];
    while (readBody(buffer, sizeof buffer) > 0) {
    }
    return true;
}

bool ServiceConnection::writeResponse(const RequestHead& head, ServiceResponse& response,
                                      const std::optional<Fault>& fault, bool keepAlive)
{
    // Mutate stands in as a kind that no branch below acts on, and every branch also checks that a
    // fault is present.
    const Fault::Kind kind = fault ? fault->kind : Fault::Kind::Mutate;
    const bool chunked =
        fault && (kind == Fault::Kind::Chunked || kind == Fault::Kind::ShortChunked || kind == Fault::Kind::CutChunked);
    const bool huge = fault && kind == Fault::Kind::HugeLength;
    if (fault && kind == Fault::Kind::Trickle) {
        m_tricklePiece = fault->pieceBytes;
        m_trickleIntervalMs = fault->delayMs;
    }
    // A chunked fault drops Content-Length. HugeLength declares fault->declaredLength but sends
    // only the real body, and its connection is marked close.
    if (chunked) {
        response.headers.remove("Content-Length");
        response.headers.set("Transfer-Encoding", "chunked");
    } else {
        response.headers.set("Content-Length", std::to_string(huge ? fault->declaredLength : response.bodyLength()));
    }
    response.headers.set("Connection", keepAlive && !huge ? "keep-alive" : "close");
    const std::string text = serializeHead(response);

    // Only part of the head is sent: kHalf of an 80-byte head sends 40 bytes, and then the
    // connection closes.
    if (fault && kind == Fault::Kind::CloseMidHead) {
        sendRaw(text.data(), limitFor(fault->atByte, text.size()));
        return false;
    }
    // When no body follows, the log entry is closed before the head leaves, so a client holding
    // the whole answer always finds its request finished in the log.
    if (head.method == "HEAD" || response.bodyLength() == 0)
        finishLogged();
    if (!sendRaw(text))
        return false;
    m_trickleBegun = false; // the head and the body's first piece leave together
    if (head.method == "HEAD")
        return true;
    // Each of these sends part of the body and then closes; StallMidBody first keeps the socket
    // open until the client closes or the service stops.
    if (fault && kind == Fault::Kind::CloseMidBody) {
        writeBody(response, limitFor(fault->atByte, response.bodyLength()), std::nullopt);
        return false;
    }
    if (fault && kind == Fault::Kind::StallMidBody) {
        if (writeBody(response, limitFor(fault->atByte, response.bodyLength()), std::nullopt))
            holdUntilClosed();
        return false;
    }
    // CutChunked frames the cut body in chunks, and writeBody never sends the terminating chunk.
    if (fault && kind == Fault::Kind::CutChunked) {
        writeBody(response, limitFor(fault->atByte, response.bodyLength()), fault);
        return false;
    }
    // ShortChunked sends the terminating chunk after a short body, so the framing is well formed
    // while the content is incomplete.
    const uint64_t bodyBytes = fault && kind == Fault::Kind::ShortChunked
                                   ? limitFor(fault->atByte, response.bodyLength())
                                   : response.bodyLength();
    // After HugeLength the declared length was never met, so the connection must not be reused.
    return writeBody(response, bodyBytes, fault) && !huge;
}

// The body is copied from the stream or the string in blocks of kBlock or less, up to `limit`: a
// limit of 150000 reads 65536, 65536 and then 18928 bytes.
bool ServiceConnection::writeBody(ServiceResponse& response, uint64_t limit, const std::optional<Fault>& fault)
{
    std::optional<Chunker> chunker;
    if (fault && (fault->kind == Fault::Kind::Chunked || fault->kind == Fault::Kind::ShortChunked ||
                  fault->kind == Fault::Kind::CutChunked))
        chunker.emplace(fault->chunkSizes);
    const auto emit = [this](const std::string& bytes) { return sendRaw(bytes); };

    uint64_t sent = 0;
    std::string block;
    while (sent < limit) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, limit - sent));
        size_t got = 0;
        if (response.stream) {
            block.resize(want);
            got = response.stream->read(block.data(), want);
        } else {
            // A string body shorter than the limit yields an empty block here, which ends the send
            // with false.
            block.assign(response.body, static_cast<size_t>(sent), want);
            got = block.size();
        }
        if (got == 0)
            return false; // the source ended before its declared length
        // The log entry closes before the last block is sent, for the same reason as the early
        // close in writeResponse.
        if (sent + got >= limit)
            finishLogged();
        const bool ok = chunker ? chunker->add(block.data(), got, emit) : sendRaw(block.data(), got);
        if (!ok)
            return false;
        sent += got;
    }
    // A cut answer never gets its last chunk.
    return chunker && fault->kind != Fault::Kind::CutChunked ? chunker->finish(emit) : true;
}

// With trickling on, 25 bytes in 10-byte pieces go out as 10, 10 and 5, with a pause before every
// piece once the response has sent its first. A Poco exception counts as a failed send.
bool ServiceConnection::sendRaw(const char* data, size_t size)
{
    try {
        while (size > 0) {
            const size_t piece = m_tricklePiece ? std::min(size, m_tricklePiece) : size;
            // The pause comes before each piece of the body but the first, so pieces as large as
            // a block are spaced too.
            if (m_tricklePiece && m_trickleBegun &&
                m_context.stop.waitFor(std::chrono::milliseconds(m_trickleIntervalMs)))
                return false;
            const size_t sent = std::min<size_t>(piece, kBlock);
            if (!sendCapped(data, sent))
                return false;
            m_trickleBegun = true;
            data += sent;
            size -= sent;
        }
        return true;
    } catch (const Poco::Exception&) {
        return false;
    }
}

// All of `size` bytes, as fast as the connection's rate cap lets them go.
bool ServiceConnection::sendCapped(const char* data, size_t size)
{
    while (size > 0) {
        // A zero allowance from the limiter ends the send.
        const size_t allowed = m_sendRate.allow(size);
        if (allowed == 0)
            return false;
        // MSG_NOSIGNAL makes a send to a closed peer return an error instead of raising SIGPIPE.
        const int sent = m_socket.sendBytes(data, static_cast<int>(allowed), MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        m_sendRate.consume(static_cast<size_t>(sent));
        data += sent;
        size -= static_cast<size_t>(sent);
    }
    return true;
}

size_t ServiceConnection::receive(char* buffer, size_t max)
{
    // Reads at most kBlock bytes at a time; a result of zero or less is reported as 0, the end of
    // the input.
    const int got = m_socket.receiveBytes(buffer, static_cast<int>(std::min<size_t>(max, kBlock)));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// Stopping the service shuts the socket down, which ends the read as a client close does.
void ServiceConnection::holdUntilClosed()
{
    // Incoming bytes are read and discarded, only to notice when the client closes.
    char buffer[4096];
    try {
        while (!m_context.stop.raised() && receive(buffer, sizeof buffer) > 0) {
        }
    } catch (const Poco::Exception&) {
    }
}

// Exactly `count` body bytes (fewer only when the body is shorter), logged as they arrive.
void ServiceConnection::readBodyPrefix(uint64_t count)
{
    answerContinue();
    char buffer[16384];
    while (count > 0) {
        const size_t got = readBody(buffer, static_cast<size_t>(std::min<uint64_t>(count, sizeof buffer)));
        if (got == 0)
            return;
        count -= got;
    }
}

// "100 Continue" is considered at most once per request, and only when a body is still owed and
// Expect was given. After ignoreExpectContinue the request is marked as answered without sending
// anything, so finishBody drains the body instead of closing.
void ServiceConnection::answerContinue()
{
    if (m_bodyRemaining == 0 || !m_expectContinue || m_continueSent)
        return;
    m_continueSent = true;
    if (!m_ignoreExpect && !sendRaw(std::string("HTTP/1.1 100 Continue\r\n\r\n")))
        throw std::runtime_error("cannot send 100 Continue");
}

void ServiceConnection::ignoreExpectContinue()
{
    m_ignoreExpect = true;
}

// Bytes already buffered in m_pending are used first, and the socket is read only when none are
// left, under the read rate cap. A stopped service or a client that closes mid-body throws, and
// every byte read is appended to the request's log entry.
size_t ServiceConnection::readBody(char* buffer, size_t max)
{
    if (m_bodyRemaining == 0 || max == 0)
        return 0;
    answerContinue();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(max, m_bodyRemaining));
    size_t got = 0;
    if (!m_pending.empty()) {
        got = std::min(want, m_pending.size());
        m_pending.copy(buffer, got);
        m_pending.erase(0, got);
    } else {
        const size_t allowed = m_readRate.allow(want);
        if (allowed == 0)
            throw std::runtime_error("the service stopped in the middle of the body");
        got = receive(buffer, allowed);
        if (got == 0)
            throw std::runtime_error("the client closed in the middle of the body");
        m_readRate.consume(got);
    }
    m_bodyRemaining -= got;
    m_context.log.appendBody(m_logIndex, buffer, got);
    return got;
}

} // namespace fv_test
