#!/usr/bin/python3
# The desktop's side of bench/app-footprint's wait rows, run on the program's private X server
# and session bus (DISPLAY, DBUS_SESSION_BUS_ADDRESS):
#
#   fake-desktop.py file-manager SECONDS|never
#       owns org.freedesktop.FileManager1 and answers ShowFolders, ShowItems and
#       ShowItemProperties after SECONDS, or never; prints "owned" once the name is its own and
#       "call METHOD URI..." and "answered METHOD" as they happen; runs until SIGTERM.
#   fake-desktop.py drag PID PATH REPORTS
#       drags PATH from a window of its own onto the middle of the visible window of process
#       PID and lets go once that window took the drag and the page reported its "dragover" (a
#       line of the file REPORTS, the test service's page reports), by the display's test
#       extension (the desktop's own drag protocol, as a user's pointer); prints "dropped", or
#       "failed WHY".
#   fake-desktop.py hand-over Send|Share LIST APP_ID PATH
#       calls the hand-off method of APP_ID's object at PATH with the paths LIST holds (one a
#       line); prints "answered MS", the call's round trip.
import ctypes
import signal
import subprocess
import sys
import time

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gio, GLib, Gtk  # noqa: E402

FILE_MANAGER = "org.freedesktop.FileManager1"
FILE_MANAGER_XML = """
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
    <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>
"""


def say(text):
    print(text, flush=True)


def file_manager(delay):
    loop = GLib.MainLoop()
    node = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML)

    def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
        say("call %s %s" % (method, " ".join(parameters.unpack()[0])))
        if delay is None:
            # Kept, never answered: the caller waits as long as it is willing to.
            held.append(invocation)
            return

        def answer():
            invocation.return_value(None)
            say("answered %s" % method)
            return False

        GLib.timeout_add(int(delay * 1000), answer)

    held = []

    def on_bus(connection, _name):
        connection.register_object("/org/freedesktop/FileManager1", node.interfaces[0], on_call, None, None)

    def on_name(_connection, _name):
        say("owned")

    def on_lost(_connection, _name):
        say("failed the name %s is not ours" % FILE_MANAGER)
        loop.quit()

    Gio.bus_own_name(Gio.BusType.SESSION, FILE_MANAGER, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, on_lost)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, lambda: loop.quit() or False)
    loop.run()
    return 0


class Pointer:
    """The display's test extension on a connection of its own."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XFlush.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                                   ctypes.c_ulong]
        self.xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("no display")
        self.x = self.y = 0

    def move(self, x, y):
        self.x, self.y = x, y
        self.xtst.XTestFakeMotionEvent(self.display, -1, x, y, 0)
        self.x11.XFlush(self.display)

    def button(self, down):
        self.xtst.XTestFakeButtonEvent(self.display, 1, 1 if down else 0, 0)
        self.x11.XFlush(self.display)


def window_of(pid):
    """(x, y, width, height) of the visible window of process PID, by xdotool."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True, timeout=10).stdout.split()
    best = None
    for window in found:
        shell = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], capture_output=True, text=True,
                               timeout=10).stdout
        values = dict(line.split("=", 1) for line in shell.split() if "=" in line)
        geometry = tuple(int(values[key]) for key in ("X", "Y", "WIDTH", "HEIGHT"))
        if best is None or geometry[2] * geometry[3] > best[2] * best[3]:
            best = geometry
    return best


def page_saw(reports, call):
    try:
        with open(reports) as lines:
            return any('"call":"%s"' % call in line for line in lines)
    except OSError:
        return False


def drag(pid, path, reports):
    deadline = time.monotonic() + 10
    target = window_of(pid)
    while (target is None or target[2] < 400 or target[3] < 400) and time.monotonic() < deadline:
        time.sleep(0.2)
        target = window_of(pid)
    if target is None or target[2] < 400 or target[3] < 400:
        say("failed no window of process %d large enough to drop on: %s" % (pid, target))
        return 1
    state = {"begun": False, "accepted": False, "ended": False}
    # Above everything, where the drag starts: the drop lands on the target's middle, off it.
    source = Gtk.Window(type=Gtk.WindowType.POPUP)
    source.move(0, 0)
    source.set_default_size(150, 150)
    area = Gtk.EventBox()
    source.add(area)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [],
                         Gdk.DragAction.COPY | Gdk.DragAction.MOVE | Gdk.DragAction.LINK)
    area.drag_source_add_uri_targets()
    uri = GLib.filename_to_uri(path, None)
    area.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris([uri]))

    def on_begin(_widget, context):
        state["begun"] = True
        context.connect("action-changed", lambda _c, action: state.update(accepted=bool(int(action))))

    area.connect("drag-begin", on_begin)
    area.connect("drag-end", lambda _w, _c: state.update(ended=True))
    source.show_all()

    pointer = Pointer()
    middle = (target[0] + target[2] // 2, target[1] + target[3] // 2)
    steps = iter([
        ("mapped", lambda: source.get_mapped()),
        ("press", lambda: pointer.move(75, 75) or pointer.button(True) or True),
        ("begun", lambda: state["begun"]),
        ("over the window", lambda: pointer.move(*middle) or True),
        # The window takes a drag at once; the page's own handler says so later.
        ("accepted", lambda: state["accepted"] and page_saw(reports, "dragover")),
        ("let go", lambda: pointer.button(False) or True),
        ("ended", lambda: state["ended"]),
    ])
    progress = {"step": next(steps), "ticks": 0, "result": 1}
    deadline = time.monotonic() + 30

    def tick():
        name, done = progress["step"]
        progress["ticks"] += 1
        if done():
            try:
                progress["step"] = next(steps)
            except StopIteration:
                say("dropped")
                progress["result"] = 0
                Gtk.main_quit()
                return False
            return True
        if time.monotonic() > deadline:
            say("failed no '%s' within 30 s" % name)
            Gtk.main_quit()
            return False
        # A drag moves on only when the pointer does: stir on the spot.
        if state["begun"] and progress["ticks"] % 5 == 0:
            x, y = pointer.x, pointer.y
            pointer.move(x + (1 if progress["ticks"] % 10 == 0 else -1), y)
            pointer.x, pointer.y = x, y
        elif progress["step"][0] == "begun":
            pointer.move(pointer.x + 2, pointer.y)
        return True

    GLib.timeout_add(20, tick)
    Gtk.main()
    return progress["result"]


def hand_over(method, listing, app_id, path):
    with open(listing) as lines:
        paths = [line.rstrip("\n") for line in lines if line.strip()]
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    start = time.monotonic()
    bus.call_sync(app_id, path, app_id + ".Handoff", method, GLib.Variant("(as)", (paths,)), None,
                  Gio.DBusCallFlags.NONE, 60000, None)
    say("answered %.1f" % ((time.monotonic() - start) * 1000))
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "file-manager":
        return file_manager(None if argv[2] == "never" else float(argv[2]))
    if len(argv) == 5 and argv[1] == "drag":
        return drag(int(argv[2]), argv[3], argv[4])
    if len(argv) == 6 and argv[1] == "hand-over" and argv[2] in ("Send", "Share"):
        return hand_over(argv[2], argv[3], argv[4], argv[5])
    print("usage: fake-desktop.py file-manager SECONDS|never | drag PID PATH REPORTS | hand-over Send|Share LIST APP_ID PATH",
          file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
