/*
 * Hands out array elements one per next() call: by address from an array read whole, or by reading
 * each span of the request text into one reused value, with a reader made on first need.
 */
#include "bridge/RequestArrayElements.h"

#include "bridge/RequestJson.h"
#include "bridge/RequestNotJson.h"

namespace ferrovan {

RequestArrayElements::RequestArrayElements(fvcef::CefString text, Spans spans)
    : m_isArray(true), m_text(std::move(text)), m_spans(std::move(spans))
{
}

RequestArrayElements::RequestArrayElements(Json::Value value) : m_isArray(value.isArray()), m_whole(std::move(value)) {}

RequestArrayElements::~RequestArrayElements() = default;

std::size_t RequestArrayElements::size() const
{
    if (!m_isArray)
        return 0;
    return m_whole.isArray() ? m_whole.size() : m_spans.size();
}

const Json::Value* RequestArrayElements::next()
{
    if (m_next >= size())
        return nullptr;
    // Advanced before the read, so an element that throws is not read again.
    const std::size_t index = m_next++;
    if (m_whole.isArray())
        return &m_whole[static_cast<Json::ArrayIndex>(index)];
    if (!m_reader)
        m_reader = makeRequestReader();
    const auto [begin, end] = m_spans[index];
    // Each element starts from null.
    m_current = Json::Value();
    const std::string& text = m_text.ToString();
    if (!readRequestJson(*m_reader, text.data() + begin, text.data() + end, m_current))
        throw CRequestNotJson();
    return &m_current;
}

} // namespace ferrovan
