#pragma once

#include <memory>
#include <string>

namespace fvcef {

// Text crossing the browser layer, always UTF-8. The text is shared and never changed: a copy
// costs no copy of the text, so a page's request of many megabytes is held once however far it is
// handed on, and may be read on another thread while the UI thread lets go of its own copy.
class CefString {
public:
    CefString() = default;
    CefString(std::string text) : m_text(std::make_shared<const std::string>(std::move(text))) {}
    CefString(const char* text) : CefString(std::string(text ? text : "")) {}

    const std::string& ToString() const { return m_text ? *m_text : noText(); }
    operator const std::string&() const { return ToString(); }
    bool empty() const { return ToString().empty(); }
    // The text itself, for a holder that outlives this string; null when it is empty.
    const std::shared_ptr<const std::string>& shared() const { return m_text; }
    bool operator==(const CefString& other) const { return ToString() == other.ToString(); }
    bool operator!=(const CefString& other) const { return ToString() != other.ToString(); }

private:
    static const std::string& noText()
    {
        static const std::string nothing;
        return nothing;
    }

    std::shared_ptr<const std::string> m_text;
};

} // namespace fvcef
