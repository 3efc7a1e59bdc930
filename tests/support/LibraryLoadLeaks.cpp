// Linked into every sanitized program that loads the desktop libraries: the test programs and,
// under AddressSanitizer, Ferrovan itself, whose tests start it.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>

namespace {

// What the shared libraries allocate while they load is theirs for the process's life, never a
// leak. GLib's first block of quark names is one, and GLib lets go of a block it outgrows on
// purpose (its lookups take no lock): a process that names more quarks than the block holds (the
// browser with GTK's file chooser) would have it reported, by a stack that ends in g_malloc, which
// no suppression can tell from GLib's other allocations. The libraries' constructors run between
// these two functions, the program's own after them.
void ignoreLibraryLoads(int, char**, char**)
{
    __lsan_disable();
}
using PreInit = void (*)(int, char**, char**);
__attribute__((section(".preinit_array"), used)) const PreInit g_ignoreLibraryLoads = ignoreLibraryLoads;

__attribute__((constructor(101))) void watchOnceLoaded()
{
    __lsan_enable();
}

} // namespace
#endif
