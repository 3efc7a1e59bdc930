#include "bridge/RequestArraySplit.h"

#include <string_view>
#include <utility>

namespace ferrovan {

namespace {

// Far deeper than any element the page sends, and far from the reader's own limit even below the
// two objects and the array that hold an element.
constexpr std::size_t kSplitDepthLimit = 64;
constexpr std::size_t kSplitNoEnd = std::string::npos;

using SplitSpans = std::vector<std::pair<std::size_t, std::size_t>>;

// Walks a request only as far as needed to delimit its pieces; every position it returns is
// just past what it read, kSplitNoEnd when it could not read it for sure.
class RequestSplitScanner {
public:
    explicit RequestSplitScanner(const std::string& text) : m_text(text) {}

    std::size_t skipSpace(std::size_t pos) const
    {
        while (pos < m_text.size() &&
               (m_text[pos] == ' ' || m_text[pos] == '\t' || m_text[pos] == '\n' || m_text[pos] == '\r'))
            ++pos;
        return pos;
    }

    // The object at `pos`, whose member `key` (there once) is read by `inner`, the others
    // skipped; `pos` ends past the object. False when `key` is missing.
    template <class Inner> bool objectWith(std::size_t& pos, std::string_view key, Inner inner) const
    {
        if (!at(pos, '{'))
            return false;
        pos = skipSpace(pos + 1);
        bool found = false;
        while (at(pos, '"')) {
            const std::size_t nameEnd = endOfString(pos);
            if (nameEnd == kSplitNoEnd)
                return false;
            const std::string_view name(m_text.data() + pos + 1, nameEnd - pos - 2);
            // An escape could spell the key another way.
            if (name.find('\\') != std::string_view::npos)
                return false;
            pos = skipSpace(nameEnd);
            if (!at(pos, ':'))
                return false;
            pos = skipSpace(pos + 1);
            if (name == key) {
                if (found || !inner(pos))
                    return false;
                found = true;
            } else {
                pos = endOfValue(pos);
                if (pos == kSplitNoEnd)
                    return false;
            }
            pos = skipSpace(pos);
            if (at(pos, '}')) {
                ++pos;
                return found;
            }
            if (!at(pos, ','))
                return false;
            pos = skipSpace(pos + 1);
        }
        return false;
    }

    // The array at `pos`: where it opens and closes and where each element lies.
    bool arrayElements(std::size_t& pos, std::size_t& open, std::size_t& close, SplitSpans& elements) const
    {
        if (!at(pos, '['))
            return false;
        open = pos;
        pos = skipSpace(pos + 1);
        if (at(pos, ']')) {
            close = pos++;
            return true;
        }
        for (;;) {
            const std::size_t begin = pos;
            pos = endOfValue(pos);
            if (pos == kSplitNoEnd)
                return false;
            elements.emplace_back(begin, pos);
            pos = skipSpace(pos);
            if (at(pos, ']')) {
                close = pos++;
                return true;
            }
            if (!at(pos, ','))
                return false;
            pos = skipSpace(pos + 1);
        }
    }

private:
    bool at(std::size_t pos, char c) const { return pos < m_text.size() && m_text[pos] == c; }

    std::size_t endOfString(std::size_t pos) const
    {
        for (std::size_t i = pos + 1; i < m_text.size(); ++i) {
            if (m_text[i] == '\\')
                ++i;
            else if (m_text[i] == '"')
                return i + 1;
        }
        return kSplitNoEnd;
    }

    std::size_t endOfValue(std::size_t pos) const
    {
        if (pos >= m_text.size())
            return kSplitNoEnd;
        if (m_text[pos] == '"')
            return endOfString(pos);
        if (m_text[pos] == '{' || m_text[pos] == '[')
            return endOfNested(pos);
        // A number, true, false or null: what it is, the reader decides.
        std::size_t end = pos;
        while (end < m_text.size() && std::string_view(" \t\n\r,:[]{}\"/").find(m_text[end]) == std::string_view::npos)
            ++end;
        return end == pos ? kSplitNoEnd : end;
    }

    std::size_t endOfNested(std::size_t pos) const
    {
        char closers[kSplitDepthLimit];
        std::size_t depth = 0;
        for (std::size_t i = pos; i < m_text.size(); ++i) {
            const char c = m_text[i];
            if (c == '"') {
                i = endOfString(i);
                if (i == kSplitNoEnd)
                    return kSplitNoEnd;
                --i;
            } else if (c == '{' || c == '[') {
                if (depth == kSplitDepthLimit)
                    return kSplitNoEnd;
                closers[depth++] = c == '{' ? '}' : ']';
            } else if (c == '}' || c == ']') {
                if (closers[--depth] != c)
                    return kSplitNoEnd;
                if (depth == 0)
                    return i + 1;
            } else if (c == '/') {
                // A comment: the reader keeps it, this scanner does not.
                return kSplitNoEnd;
            }
        }
        return kSplitNoEnd;
    }

    const std::string& m_text;
};

} // namespace

bool splitRequestArray(const std::string& text, const std::string& member, RequestArraySplit& split)
{
    const RequestSplitScanner scanner(text);
    std::size_t open = 0;
    std::size_t close = 0;
    SplitSpans elements;
    std::size_t pos = scanner.skipSpace(0);
    const bool found = scanner.objectWith(pos, "parameters", [&](std::size_t& parameters) {
        return scanner.objectWith(parameters, member, [&](std::size_t& array) {
            return scanner.arrayElements(array, open, close, elements);
        });
    });
    if (!found || scanner.skipSpace(pos) != text.size())
        return false;
    split.rest = text.substr(0, open + 1);
    split.rest.append(text, close, std::string::npos);
    split.elements = std::move(elements);
    return true;
}

} // namespace ferrovan
