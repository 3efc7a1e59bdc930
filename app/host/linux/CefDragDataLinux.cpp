/*
 * Sorts what is dragged over the view into files, a page fragment or other data for the client.
 * classify looks only at the offered target names; when they include a URI list, fromUriList later
 * parses that list with GLib and yields File only if every entry is a local file URI. The
 * resulting object answers IsFile and IsFragment from its kind and lists its stored paths.
 */
#include "host/linux/CefDragDataLinux.h"

#include <glib.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace ferrovan {

namespace {

constexpr const char* kUriListType = "text/uri-list";

// A path only for a "file:" URI without a host or naming this one, the way GLib reads it.
bool localPath(const char* uri, std::string& path)
{
    gchar* hostname = nullptr;
    gchar* filename = g_filename_from_uri(uri, &hostname, nullptr);
    // A null hostname means the URI had no host part; any host other than "localhost" or this
    // machine's name is treated as remote even though GLib returned a filename.
    const bool local = filename != nullptr && (hostname == nullptr || g_strcmp0(hostname, "localhost") == 0 ||
                                               g_strcmp0(hostname, g_get_host_name()) == 0);
    if (local)
        path = filename;
    g_free(filename);
    g_free(hostname);
    return local;
}

} // namespace

CefDragDataLinux::Offer CefDragDataLinux::classify(bool fromThisView, const std::vector<std::string>& targets)
{
    // A drag started in this view counts as a fragment whatever targets it offers.
    if (fromThisView)
        return Offer::Fragment;
    const auto offers = [&targets](const char* type) {
        return std::find(targets.begin(), targets.end(), type) != targets.end();
    };
    // The URI list is checked before the text types, so a drag offering both is read as a list.
    if (offers(kUriListType))
        return Offer::UriList;
    if (offers("text/html") || offers("text/plain") || offers("text/plain;charset=utf-8") || offers("UTF8_STRING"))
        return Offer::Fragment;
    return Offer::Other;
}

fvcef::CefRefPtr<CefDragDataLinux> CefDragDataLinux::fromUriList(const std::string& uriList)
{
    const std::unique_ptr<gchar*, decltype(&g_strfreev)> uris(g_uri_list_extract_uris(uriList.c_str()), g_strfreev);
    std::vector<std::string> paths;
    for (gchar** uri = uris.get(); uri != nullptr && *uri != nullptr; ++uri) {
        std::string path;
        // One non-local entry, such as a web link beside two files, makes the whole drag Other, so
        // the client never sees a partial file list.
        if (!localPath(*uri, path))
            return new CefDragDataLinux(Kind::Other);
        paths.push_back(std::move(path));
    }
    // A list with no entries is Other too.
    if (paths.empty())
        return new CefDragDataLinux(Kind::Other);
    return new CefDragDataLinux(Kind::File, std::move(paths));
}

CefDragDataLinux::CefDragDataLinux(Kind kind, std::vector<std::string> paths) : m_kind(kind), m_paths(std::move(paths))
{
}

bool CefDragDataLinux::IsFile()
{
    return m_kind == Kind::File;
}

bool CefDragDataLinux::IsFragment()
{
    return m_kind == Kind::Fragment;
}

bool CefDragDataLinux::GetFileNames(std::vector<fvcef::CefString>& names)
{
    for (const std::string& path : m_paths)
        names.emplace_back(path);
    // Appends nothing and returns false when there are no paths, as for Fragment and Other.
    return !m_paths.empty();
}

} // namespace ferrovan
