#!/usr/bin/python3
"""Drags files from a small GTK window and drops them on a point of the screen, as a user would.

usage: drag_files.py X Y URI...   (DISPLAY names the server; needs python3-gi and libXtst)
The pointer is driven with XTest, so the drop goes through the X drag-and-drop protocol to
whatever window is under (X, Y).
"""
import ctypes
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SOURCE_X, SOURCE_Y = 940, 60


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    target_x, target_y = int(sys.argv[1]), int(sys.argv[2])
    uris = sys.argv[3:]

    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
    xtst.XTestFakeButtonEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    display = x11.XOpenDisplay(None)
    if not display:
        print("cannot open the display", file=sys.stderr)
        return 1

    window = Gtk.Window(title="drag-source")
    window.set_default_size(120, 80)
    window.move(SOURCE_X - 60, SOURCE_Y - 40)
    box = Gtk.EventBox()
    box.add(Gtk.Label(label="files"))
    window.add(box)
    box.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                        Gdk.DragAction.COPY)
    box.connect("drag-data-get", lambda _w, _c, data, _i, _t: data.set_uris(uris))
    window.show_all()

    steps = [lambda: xtst.XTestFakeMotionEvent(display, -1, SOURCE_X, SOURCE_Y, 0),
             lambda: xtst.XTestFakeButtonEvent(display, 1, 1, 0)]
    for i in range(1, 21):
        x = SOURCE_X + (target_x - SOURCE_X) * i // 20
        y = SOURCE_Y + (target_y - SOURCE_Y) * i // 20
        steps.append(lambda x=x, y=y: xtst.XTestFakeMotionEvent(display, -1, x, y, 0))
    steps.append(lambda: xtst.XTestFakeButtonEvent(display, 1, 0, 0))
    steps.append(Gtk.main_quit)

    def step():
        if not steps:
            return False
        steps.pop(0)()
        x11.XFlush(display)
        return True

    # Small pauses between pointer events let both sides answer the protocol's messages.
    GLib.timeout_add(800, lambda: GLib.timeout_add(60, step) and False)
    GLib.timeout_add(20000, Gtk.main_quit)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
