"""A stand-in meeting window for scripts/run-desktop.sh: a GTK program that calls itself
"zoom" and shows a window titled "Zoom Meeting" with four coloured participant tiles, a
speaker caption and a control bar. It prints the window's X ID once the window is on screen
and, with --shoot PATH XID, saves a screenshot of a window as PNG instead."""
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402


def shoot(path, xid):
    # Read back from the X server, independently of the helper.
    display = GdkX11.X11Display.get_default()
    window = GdkX11.X11Window.foreign_new_for_display(display, xid)
    pixbuf = Gdk.pixbuf_get_from_window(window, 0, 0, window.get_width(), window.get_height())
    pixbuf.savev(path, "png", [], [])


def show():
    GLib.set_prgname("zoom")
    css = Gtk.CssProvider()
    css.load_from_data(b"""
        .tile { color: white; font-size: 20px; }
        .t0 { background: #2f6fd0; } .t1 { background: #d0562f; }
        .t2 { background: #2fa05a; } .t3 { background: #8a3fc0; }
        .bar { background: #202020; color: white; padding: 8px; }
    """)
    Gtk.StyleContext.add_provider_for_screen(
        Gdk.Screen.get_default(), css, Gtk.STYLE_PROVIDER_PRIORITY_APPLICATION)

    window = Gtk.Window(title="Zoom Meeting")
    window.set_default_size(640, 400)
    outer = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
    grid = Gtk.Grid(row_homogeneous=True, column_homogeneous=True, vexpand=True)
    for i, name in enumerate(["Ana", "Bea", "Carl", "Dana"]):
        tile = Gtk.Label(label=name)
        tile.get_style_context().add_class("tile")
        tile.get_style_context().add_class("t%d" % i)
        grid.attach(tile, i % 2, i // 2, 1, 1)
    outer.pack_start(grid, True, True, 0)
    bar = Gtk.Box(spacing=8)
    bar.get_style_context().add_class("bar")
    bar.pack_start(Gtk.Label(label="Ana Speaking"), False, False, 0)
    bar.pack_end(Gtk.Button(label="Leave"), False, False, 0)
    bar.pack_end(Gtk.Button(label="Mute"), False, False, 0)
    outer.pack_start(bar, False, False, 0)
    window.add(outer)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()

    def announce():
        print(window.get_window().get_xid(), flush=True)
        return GLib.SOURCE_REMOVE

    # Once drawn: the first frame is on screen when the idle queue runs after it.
    GLib.timeout_add(500, announce)
    Gtk.main()


if __name__ == "__main__":
    if len(sys.argv) == 4 and sys.argv[1] == "--shoot":
        Gtk.init(None)
        shoot(sys.argv[2], int(sys.argv[3]))
    else:
        show()
