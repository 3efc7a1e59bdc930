#include "core/log/LogRedaction.h"

#include <Poco/String.h>

#include <cctype>
#include <string_view>

namespace fv_transfers {

namespace {

const char* const kMask = "***";

char lowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// `lower` is in lower case.
bool equalIgnoringCase(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        if (lowerAscii(text[i]) != lower[i])
            return false;
    }
    return true;
}

bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Whether one of the marks of a secret name starts where `rest` does; one look at its first
// letter rules out most places.
bool markStartsAt(std::string_view rest)
{
    switch (rest.front()) {
    case 't': return startsWith(rest, "token");
    case 'p': return startsWith(rest, "password") || startsWith(rest, "passwd");
    case 's': return startsWith(rest, "secret") || startsWith(rest, "signature");
    case 'a':
        return startsWith(rest, "authorization") || startsWith(rest, "apikey") || startsWith(rest, "api_key") ||
               startsWith(rest, "accesskey");
    case 'c': return startsWith(rest, "cookie") || startsWith(rest, "credential");
    // "...-key" headers carry encryption keys.
    case '-': return startsWith(rest, "-key");
    case '_': return startsWith(rest, "_key");
    default: return false;
    }
}

// The marks are ASCII and matched without regard to case: a name is lowered once, into a buffer
// on the stack when it fits, and then looked through once.
bool isLoweredSecretWord(std::string_view lower)
{
    for (std::size_t at = 0; at < lower.size(); ++at) {
        if (markStartsAt(lower.substr(at)))
            return true;
    }
    // "uploads" lists the help desk's attachment tokens.
    const bool keyName = lower.size() >= 3 && lower.substr(lower.size() - 3) == "key";
    return lower == "sig" || lower == "pass" || lower == "uploads" || keyName;
}

bool isSecretWord(std::string_view name)
{
    // Every mark has three letters or more.
    if (name.size() < 3)
        return false;
    constexpr std::size_t kOnStack = 64;
    char buffer[kOnStack];
    std::string longer;
    char* lower = buffer;
    if (name.size() > kOnStack) {
        longer.resize(name.size());
        lower = &longer[0];
    }
    for (std::size_t i = 0; i < name.size(); ++i)
        lower[i] = lowerAscii(name[i]);
    return isLoweredSecretWord(std::string_view(lower, name.size()));
}

bool isWordChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == '.';
}

// isWordChar for ASCII without a call into the C library, which every byte of every line meets;
// other bytes ask it, as before.
bool isWordByte(char c)
{
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80)
        return isWordChar(c);
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' ||
           c == '.';
}

bool endsUrl(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) || c == '"' || c == '\'' || c == '<' || c == '>' || c == '`' ||
           c == '\\';
}

bool endsQueryValue(char c)
{
    return endsUrl(c) || c == '&' || c == '#' || c == ';' || c == ',';
}

size_t skipBlanks(const std::string& s, size_t i)
{
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    return i;
}

size_t skipWhitespace(const std::string& s, size_t i)
{
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i])))
        ++i;
    return i;
}

// JSON strings are quoted with `"`; JSON carried inside a JSON string with `\"`.
struct Quote {
    const char* text;
    size_t size() const { return text[1] == '\0' ? 1 : 2; }
    bool at(const std::string& s, size_t i) const { return s.compare(i, size(), text) == 0; }
};
const Quote kPlainQuote{"\""};
const Quote kEscapedQuote{"\\\""};

// Index just past the string whose opening quote is at `open`.
size_t skipString(const std::string& s, size_t open, const Quote& q)
{
    size_t i = open + q.size();
    while (i < s.size() && !q.at(s, i))
        i += (q.size() == 1 && s[i] == '\\') ? 2 : 1;
    return i < s.size() ? i + q.size() : s.size();
}

void appendMaskedString(std::string& out, const Quote& q)
{
    out += q.text;
    out += kMask;
    out += q.text;
}

// Copies a URL starting at "://" and masks its user information and every value of its query.
size_t redactUrl(const std::string& s, size_t begin, std::string& out)
{
    size_t i = begin;
    size_t end = begin + 3;
    while (end < s.size() && !endsUrl(s[end]))
        ++end;
    // A password may hold unencoded "/" or "?": everything up to the last "@" is user information.
    const size_t at = s.rfind('@', end - 1);
    if (at != std::string::npos && at >= begin + 3 && at < end) {
        const size_t colon = s.find(':', begin + 3);
        const size_t userEnd = (colon != std::string::npos && colon < at) ? colon : at;
        out.append(s, begin, userEnd - begin);
        out += ":";
        out += kMask;
        i = at;
    }
    while (i < end && s[i] != '?')
        out += s[i++];
    if (i >= end)
        return i;
    out += s[i++];
    while (i < end && s[i] != '#') {
        if (s[i] == '=') {
            out += '=';
            out += kMask;
            ++i;
            while (i < end && s[i] != '&' && s[i] != '#')
                ++i;
        } else {
            out += s[i++];
        }
    }
    return i;
}

// Copies the object or array at `open` with every string value in it masked; member names
// stay readable.
size_t redactNested(const std::string& s, size_t open, const Quote& q, std::string& out)
{
    int depth = 0;
    size_t i = open;
    while (i < s.size()) {
        if (q.at(s, i)) {
            const size_t end = skipString(s, i, q);
            const size_t next = skipWhitespace(s, end);
            if (next < s.size() && s[next] == ':')
                out.append(s, i, end - i);
            else
                appendMaskedString(out, q);
            i = end;
            continue;
        }
        const char c = s[i++];
        out += c;
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0)
                break;
        }
    }
    return i;
}

// Handles a quoted member name at `open`; returns the index scanning resumes at.
size_t redactJsonMember(const std::string& s, size_t open, const Quote& q, std::string& out)
{
    const size_t close = skipString(s, open, q);
    const size_t nameLength = close >= open + 2 * q.size() ? close - open - 2 * q.size() : 0;
    const std::string name = s.substr(open + q.size(), nameLength);
    const size_t colon = skipWhitespace(s, close);
    // Header sets that the service hands out may carry keys under any name.
    const bool secret = isSecretWord(name) || Poco::icompare(name, "headers") == 0;
    if (colon >= s.size() || s[colon] != ':' || !secret) {
        out += q.text;
        return open + q.size(); // scan the string's content too: it may hold a URL or JSON
    }
    const size_t value = skipWhitespace(s, colon + 1);
    out.append(s, open, value - open);
    if (q.at(s, value)) {
        appendMaskedString(out, q);
        return skipString(s, value, q);
    }
    if (value < s.size() && (s[value] == '[' || s[value] == '{'))
        return redactNested(s, value, q, out);
    size_t end = value;
    while (end < s.size() && s[end] != ',' && s[end] != '}' && s[end] != ']' && s[end] != '\n' && s[end] != '\\')
        ++end;
    const std::string literal = Poco::trim(s.substr(value, end - value));
    if (literal.empty() || literal == "null" || literal == "true" || literal == "false")
        return value;
    out += kMask;
    return end;
}

// "<SignatureProvided>abc</SignatureProvided>" in storage error bodies.
size_t redactXmlElement(const std::string& s, size_t open, std::string& out)
{
    size_t end = open + 1;
    while (end < s.size() && isWordByte(s[end]))
        ++end;
    const std::string tag = s.substr(open + 1, end - open - 1);
    if (end >= s.size() || s[end] != '>' || tag.empty() || !isSecretWord(tag)) {
        out += '<';
        return open + 1;
    }
    out.append(s, open, end + 1 - open);
    out += kMask;
    size_t i = end + 1;
    while (i < s.size() && s[i] != '<')
        ++i;
    return i;
}

// The value after a secret name and its "=" or ":"; `i` is at the operator.
size_t redactAssignedValue(const std::string& s, size_t i, std::string& out)
{
    const bool header = s[i] == ':';
    out += s[i++];
    const size_t v = skipBlanks(s, i);
    out.append(s, i, v - i);
    i = v;
    if (i < s.size() && (s[i] == '"' || s[i] == '\'')) {
        const char quote = s[i];
        const size_t close = s.find(quote, i + 1);
        out += quote;
        out += kMask;
        out += quote;
        return close == std::string::npos ? s.size() : close + 1;
    }
    if (header) {
        while (i < s.size() && s[i] != '\r' && s[i] != '\n')
            ++i;
    } else {
        while (i < s.size() && !endsQueryValue(s[i]))
            ++i;
    }
    out += kMask;
    return i;
}

bool isAuthScheme(std::string_view word)
{
    return equalIgnoringCase(word, "bearer") || equalIgnoringCase(word, "basic");
}

size_t wordEnd(const std::string& s, size_t i)
{
    while (i < s.size() && isWordByte(s[i]))
        ++i;
    return i;
}

// Whether the word [begin, end) starts something that redactAt masks: a URL, an authorisation
// value, or a secret name's assigned value. Only what follows a word can make it one, so most
// words are decided by the byte after them.
bool wordStartsSecret(const std::string& s, size_t begin, size_t end)
{
    if (end >= s.size())
        return false;
    const char next = s[end];
    if (next != ':' && next != '=' && next != ' ' && next != '\t')
        return false;
    if (next == ':' && s.compare(end, 3, "://") == 0)
        return true;
    const std::string_view word(s.data() + begin, end - begin);
    if (next == ' ' && end + 1 < s.size() && isWordByte(s[end + 1]) && isAuthScheme(word))
        return true;
    const size_t op = skipBlanks(s, end);
    return op < s.size() && (s[op] == '=' || s[op] == ':') && isSecretWord(word);
}

// Where, from `i` on, the first piece that redactAt may change starts (a quote, a tag, or a word
// that wordStartsSecret): everything before it stays as it is. Most lines hold none, so they are
// scanned once and never copied piece by piece.
size_t firstMaskable(const std::string& s, size_t i)
{
    const size_t size = s.size();
    while (i < size) {
        const char c = s[i];
        if (c == '"' || c == '<' || (c == '\\' && i + 1 < size && s[i + 1] == '"'))
            return i;
        if (!isWordByte(c)) {
            ++i;
            continue;
        }
        size_t end = i + 1;
        while (end < size && isWordByte(s[end]))
            ++end;
        if (wordStartsSecret(s, i, end))
            return i;
        i = end;
    }
    return size;
}

// Copies the piece at `i` (a quote, a tag or a word), masked where it holds a secret; returns
// the index after it.
size_t redactAt(const std::string& s, size_t i, std::string& out)
{
    if (kPlainQuote.at(s, i))
        return redactJsonMember(s, i, kPlainQuote, out);
    if (kEscapedQuote.at(s, i))
        return redactJsonMember(s, i, kEscapedQuote, out);
    if (s[i] == '<')
        return redactXmlElement(s, i, out);
    if (!isWordByte(s[i])) {
        out += s[i];
        return i + 1;
    }
    const size_t end = wordEnd(s, i);
    const std::string_view word(s.data() + i, end - i);
    out += word;
    i = end;
    if (s.compare(i, 3, "://") == 0)
        return redactUrl(s, i, out);
    if (isAuthScheme(word) && i + 1 < s.size() && s[i] == ' ' && isWordByte(s[i + 1])) {
        out += ' ';
        out += kMask;
        i += 1;
        while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i])) && s[i] != '"')
            ++i;
        return i;
    }
    if (isSecretWord(word)) {
        const size_t op = skipBlanks(s, i);
        if (op < s.size() && (s[op] == '=' || s[op] == ':')) {
            out.append(s, i, op - i);
            i = redactAssignedValue(s, op, out);
        }
    }
    return i;
}

} // namespace

bool isSecretName(const std::string& name)
{
    return isSecretWord(name);
}

bool mayNeedRedaction(const std::string& text)
{
    return firstMaskable(text, 0) < text.size();
}

std::string redactSecrets(const std::string& s)
{
    size_t i = firstMaskable(s, 0);
    if (i >= s.size())
        return s;
    std::string out;
    out.reserve(s.size());
    out.append(s, 0, i);
    while (i < s.size()) {
        i = redactAt(s, i, out);
        const size_t next = firstMaskable(s, i);
        out.append(s, i, next - i);
        i = next;
    }
    return out;
}

} // namespace fv_transfers
