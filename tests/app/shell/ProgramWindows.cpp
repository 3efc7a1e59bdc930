/*
 * Counts the viewable top-level windows on the default X display whose `_NET_WM_PID` equals a
 * given pid. With `close`, it also sends each one a `WM_DELETE_WINDOW` client message. Each call
 * opens its own display connection, swaps in an error handler that ignores X errors, and restores
 * the previous handler after closing the connection. With no display, the result is 0.
 */
#include "app/shell/ProgramWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace fv_test {

namespace {

// Xlib's own handler ends the process; a window of another program may go between listing it and
// reading its properties, which is no error here.
int ignoreXError(Display*, XErrorEvent*)
{
    // Returning 0 makes Xlib carry on instead of exiting.
    return 0;
}

} // namespace

int shownWindowsOf(pid_t pid, bool close)
{
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr)
        return 0;
    // The error handler is process-wide, so the previous one is kept and restored at the end.
    const auto previousHandler = XSetErrorHandler(ignoreXError);
    const Atom pidProperty = XInternAtom(display, "_NET_WM_PID", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    int shown = 0;
    // Only direct children of the root window are examined.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) != 0) {
        for (unsigned int i = 0; i < count; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char* data = nullptr;
            XWindowAttributes attributes{};
            // Only one item of `XA_CARDINAL` is asked for; Xlib hands format-32 data back as
            // `unsigned long`, hence the cast.
            const bool ours = XGetWindowProperty(display, children[i], pidProperty, 0, 1, False, XA_CARDINAL, &type,
                                                 &format, &items, &after, &data) == Success &&
                              data != nullptr && items == 1 &&
                              *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(pid);
            if (data != nullptr)
                XFree(data);
            // A window that vanished makes `XGetWindowAttributes` fail, and an unmapped window is
            // not viewable; both are skipped uncounted.
            if (!ours || XGetWindowAttributes(display, children[i], &attributes) == 0 ||
                attributes.map_state != IsViewable)
                continue;
            ++shown;
            if (!close)
                continue;
            // This is the ICCCM `WM_PROTOCOLS` message: `l[0]` names the protocol and `l[1]`
            // carries the timestamp.
            XEvent event{};
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent(display, children[i], False, NoEventMask, &event);
        }
        if (children != nullptr)
            XFree(children);
    }
    // `XSync` flushes the sent events and collects their errors while the ignoring handler is
    // still installed.
    XSync(display, False);
    XCloseDisplay(display);
    XSetErrorHandler(previousHandler);
    return shown;
}

} // namespace fv_test
