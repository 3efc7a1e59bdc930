/*
 * Turns a "file:" URL into a local path: the wide URL goes to UTF-8, Poco::URI parses it,
 * decodeFileUrl accepts only a bare absolute path on this host, and the decoded bytes go back to a
 * wide string. findLocalFile then asks the file system about that path once and keeps the answer
 * beside the path.
 */
#include "core/files/FileUrl.h"

#include "core/base/StringConversion.h"

#include <Poco/String.h>
#include <Poco/URI.h>

#include <exception>
#include <utility>

namespace fv_transfers {

namespace {

std::optional<std::string> decodeFileUrl(const std::string& url)
{
    const Poco::URI uri(url);
    if (uri.getScheme() != "file" || !uri.getUserInfo().empty() || uri.getSpecifiedPort() != 0 ||
        !uri.getRawQuery().empty() || !uri.getFragment().empty())
        return std::nullopt;
    if (!uri.getHost().empty() && Poco::icompare(uri.getHost(), "localhost") != 0)
        return std::nullopt; // a file on another host
    // getPath returns the path already percent-decoded, so an encoded %00 shows here as a NUL byte
    // and is refused.
    const std::string& decoded = uri.getPath();
    if (decoded.empty() || decoded.front() != '/' || decoded.find('\0') != std::string::npos)
        return std::nullopt;
    return decoded;
}

} // namespace

std::optional<std::wstring> urlToLocalPath(const std::wstring& url)
{
    try {
        const std::optional<std::string> decoded = decodeFileUrl(wideToUtf8(url));
        if (!decoded)
            return std::nullopt;
        std::wstring wide = utf8ToWide(*decoded);
        if (wide.empty())
            return std::nullopt; // the decoded bytes were not UTF-8
        return wide;
    } catch (const std::exception&) {
        return std::nullopt; // malformed URL or percent-encoding
    }
}

std::optional<LocalFileFound> findLocalFile(const std::wstring& url)
{
    LocalFileFound found;
    std::optional<std::wstring> path = urlToLocalPath(url);
    // The file system is asked with the UTF-8 form; the caller keeps the wide form.
    if (!path || !readLocalFileInfo(wideToUtf8(*path), found.info))
        return std::nullopt;
    found.path = std::move(*path);
    return found;
}

} // namespace fv_transfers
