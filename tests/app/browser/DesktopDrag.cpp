/*
 * Drives the real X pointer and keyboard through the XTest extension, so a GTK drag runs through
 * the desktop's own drag protocol between two windows. Pointer keeps its last position so that
 * stirUntil can nudge it by a pixel around that spot. drag waits for the source to be mapped,
 * presses, moves in steps and then goes to the target's centre with the button still held, so drop
 * or cancel is what lets go of it.
 */
#include "app/browser/DesktopDrag.h"

#include "support/gui/MainContextWait.h"

#include <chrono>

// Last: Xlib's macros (Status, None, Bool) would break the headers after them.
#include <gdk/gdkx.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace fv_test {

namespace {

Display* display()
{
    return gdk_x11_get_default_xdisplay();
}

} // namespace

void Pointer::moveTo(int x, int y)
{
    m_x = x;
    m_y = y;
    // Screen -1 sends the motion to the current screen; m_x and m_y are set first so stirUntil
    // knows where to nudge around.
    XTestFakeMotionEvent(display(), -1, x, y, CurrentTime);
    XFlush(display());
}

void Pointer::button(bool down)
{
    // Button 1, the one the source's GDK_BUTTON1_MASK answers to.
    XTestFakeButtonEvent(display(), 1, down ? True : False, CurrentTime);
    XFlush(display());
}

bool Pointer::stirUntil(const std::function<bool()>& done)
{
    int rounds = 0;
    return runMainContextUntil(
        [&] {
            if (done())
                return true;
            // Every tenth round nudges one pixel off x, left on rounds 10, 30… and right on 20,
            // 40…, and then restores m_x so the nudges never drift.
            if (++rounds % 10 == 0) {
                const int x = m_x;
                moveTo(x + (rounds % 20 == 0 ? 1 : -1), m_y);
                m_x = x;
            }
            return false;
        },
        std::chrono::seconds(20));
}

bool Pointer::drag(const DragSource& source, GtkWidget* target, const std::function<bool()>& arrived)
{
    // A press before the source window is mapped would land on whatever lies under the pointer.
    if (!runMainContextUntil([&] { return source.mapped(); }))
        return false;
    moveTo(100, 100);
    runReady(nullptr);
    button(true);
    // Ten 5-pixel steps take the held pointer from x 100 to 150, so the source sees a motion with
    // the button down.
    for (int step = 1; step <= 10; ++step) {
        moveTo(100 + step * 5, 100);
        runReady(nullptr);
    }
    if (!stirUntil([&] { return source.begun == 1; }))
        return false;
    int x = 0, y = 0;
    // The origin is the window's place on screen and the allocation is relative to it: an origin
    // of (300,200) with a 400×300 allocation at (0,0) puts the pointer at (500,350).
    gdk_window_get_origin(gtk_widget_get_window(target), &x, &y);
    GtkAllocation area;
    gtk_widget_get_allocation(target, &area);
    moveTo(x + area.x + area.width / 2, y + area.y + area.height / 2);
    return stirUntil(arrived);
}

bool Pointer::drop(const DragSource& source)
{
    button(false);
    return runMainContextUntil([&] { return source.ended == 1; });
}

bool Pointer::cancel(const DragSource& source)
{
    const KeyCode escape = XKeysymToKeycode(display(), XK_Escape);
    // A press and then a release of Escape, flushed together.
    for (const Bool down : {True, False})
        XTestFakeKeyEvent(display(), escape, down, CurrentTime);
    XFlush(display());
    const bool ended = runMainContextUntil([&] { return source.ended == 1; });
    // The button is still down from drag, so it is released only after the source has seen the
    // drag end.
    button(false);
    return ended;
}

} // namespace fv_test
