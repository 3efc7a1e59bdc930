#pragma once

#include <sys/types.h>

namespace fv_test {

// The shown toplevels of process `pid` on the display; with `close`, each is asked to close as a
// window manager does when the user closes it.
int shownWindowsOf(pid_t pid, bool close);

} // namespace fv_test
