/*
 * Each thread keeps one Builder, made of a string, a streambuf appending to it, and an ostream
 * over that streambuf. CLogLineText borrows it for one line, marking it busy. A line begun while
 * another on the same thread is still alive gets a Builder of its own. begin resets the text and
 * the stream state so the previous line leaves nothing behind.
 */
#include "core/log/LogLineText.h"

#include <ios>
#include <streambuf>

namespace fv_transfers {

namespace {

// Appends what is written to it to a string.
class CStringAppender : public std::streambuf {
public:
    explicit CStringAppender(std::string& text) : m_text(text) {}

protected:
    int_type overflow(int_type c) override
    {
        // No put area is ever set, so every byte arrives here or in xsputn. EOF is not stored, and
        // the return is never EOF, so the stream does not fail.
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            m_text += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char_type* text, std::streamsize count) override
    {
        m_text.append(text, static_cast<std::size_t>(count));
        return count;
    }

private:
    std::string& m_text;
};

} // namespace

class CLogLineText::Builder {
public:
    // m_text is declared before m_appender and m_stream, so it exists when they take it.
    Builder() : m_appender(m_text), m_stream(&m_appender) {}

    // A line begins: what an earlier line set on the stream (std::hex, a width, a failure) is undone.
    std::ostream& begin()
    {
        m_text.clear();
        m_stream.clear();
        m_stream.flags(std::ios_base::skipws | std::ios_base::dec);
        m_stream.precision(6);
        m_stream.width(0);
        m_stream.fill(' ');
        return m_stream;
    }
    std::ostream& stream() { return m_stream; }
    const std::string& text() const { return m_text; }

    bool busy = false;

private:
    std::string m_text;
    CStringAppender m_appender;
    std::ostream m_stream;
};

namespace {

CLogLineText::Builder& threadBuilder()
{
    thread_local CLogLineText::Builder builder;
    return builder;
}

} // namespace

CLogLineText::CLogLineText() : m_builder(&threadBuilder())
{
    // The thread's Builder is still held by an enclosing line; this one takes a private Builder,
    // which m_own frees.
    if (m_builder->busy) {
        m_own = std::make_unique<Builder>();
        m_builder = m_own.get();
    }
    m_builder->busy = true;
    m_builder->begin();
}

CLogLineText::~CLogLineText()
{
    // Only the flag is dropped; the text stays until the next begin clears it.
    m_builder->busy = false;
}

std::ostream& CLogLineText::stream()
{
    return m_builder->stream();
}

const std::string& CLogLineText::text() const
{
    return m_builder->text();
}

} // namespace fv_transfers
