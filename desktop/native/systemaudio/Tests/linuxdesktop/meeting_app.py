"""A small GTK program shaped like a meeting client, for the accessibility tests.

It names itself "zoom", opens a meeting window (a speaker label and a mute button) and a
second window that is not a meeting window, prints "ready" once both are shown, and changes the
speaker's label to "Bea Speaking" on SIGUSR1.
"""
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

GLib.set_prgname("zoom")

meeting = Gtk.Window(title="Zoom Meeting")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
meeting.add(box)
speaker = Gtk.Label(label="Ana Speaking")
box.add(speaker)
mute = Gtk.Button(label="Mute")
mute.get_accessible().set_description("mute microphone")
box.add(mute)
meeting.show_all()

home = Gtk.Window(title="Zoom")
home.add(Gtk.Label(label="Home"))
home.show_all()


def next_speaker():
    speaker.set_text("Bea Speaking")
    return GLib.SOURCE_CONTINUE


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, next_speaker)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
print("ready", flush=True)
Gtk.main()
sys.exit(0)
