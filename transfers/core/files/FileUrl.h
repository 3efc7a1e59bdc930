#pragma once

#include "core/files/LocalFileInfo.h"

#include <optional>
#include <string>

namespace fv_transfers {

// The absolute local path of a "file:" URL, percent-decoded: "file:///abs", "file:/abs" and
// "file://localhost/abs". Other schemes and hosts, user info, ports, queries, fragments, NUL
// bytes and paths that are not UTF-8 give no path.
std::optional<std::wstring> urlToLocalPath(const std::wstring& url);

// The file a "file:" URL names, as one look found it: its path and what the file system said
// of it then.
struct LocalFileFound {
    std::wstring path;
    LocalFileInfo info;
};

// Nothing for a URL urlToLocalPath refuses, or for anything but a readable regular file.
std::optional<LocalFileFound> findLocalFile(const std::wstring& url);

} // namespace fv_transfers
