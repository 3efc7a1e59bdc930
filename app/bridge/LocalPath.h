#pragma once

#include <string>

namespace ferrovan {

// `path` without repeated or trailing "/" when it is absolute and has no "." or ".." segment
// and no NUL; empty otherwise. A path the page names is taken only in this form, so what it
// names is what a person reading it sees.
std::string normalisedAbsolutePath(const std::string& path);

// Whether a folder's listing offers `path`, which lies below `folder` (both normalised): no hidden
// name below the folder, no linked folder on the way, and what it resolves to on disk still inside
// the folder. A path that does not resolve is not offered.
bool isOfferedBelow(const std::string& folder, const std::string& path);

} // namespace ferrovan
