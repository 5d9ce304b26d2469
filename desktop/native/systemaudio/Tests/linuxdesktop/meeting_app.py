"""A small GTK program shaped like a meeting client, for the accessibility tests.

It names itself "zoom", opens a meeting window (a speaker label and a mute button) and a
second window that is not a meeting window, prints "ready" once both are shown, and changes the
speaker's label to "Bea Speaking" on SIGUSR1.

  --rows N        the meeting window also lists N participants ("Row 0", "Row 1", ...) in a
                  tree view
  --list-rows N   ... or in a list box, one row widget with a label per participant
  --latency       measures how late its own main loop serves a 10 ms timer; on SIGUSR2 it
                  prints "latency <n> <p50> <p90> <max> <busy>" (milliseconds: how late the
                  timer ran, and the most main-thread CPU time spent between two runs of it,
                  which machine load does not inflate) and starts afresh
  --churn N       the second window holds N labels, all destroyed and made anew every
  --churn-ms M    M milliseconds (1000 by default): a tree that changes all the time
"""
import argparse
import signal
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("--rows", type=int, default=0)
parser.add_argument("--list-rows", type=int, default=0)
parser.add_argument("--latency", action="store_true")
parser.add_argument("--churn", type=int, default=0)
parser.add_argument("--churn-ms", type=int, default=1000)
options = parser.parse_args()

GLib.set_prgname("zoom")

meeting = Gtk.Window(title="Zoom Meeting")
box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
meeting.add(box)
speaker = Gtk.Label(label="Ana Speaking")
box.add(speaker)
mute = Gtk.Button(label="Mute")
mute.get_accessible().set_description("mute microphone")
box.add(mute)
if options.rows:
    # A list view, as meeting clients show their participants: one table cell per row.
    store = Gtk.ListStore(str)
    for i in range(options.rows):
        store.append(["Row %d" % i])
    view = Gtk.TreeView(model=store)
    view.append_column(Gtk.TreeViewColumn("Participant", Gtk.CellRendererText(), text=0))
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_size_request(300, 400)
    scrolled.add(view)
    box.add(scrolled)
if options.list_rows:
    listbox = Gtk.ListBox()
    for i in range(options.list_rows):
        listbox.add(Gtk.Label(label="Row %d" % i))
    scrolled = Gtk.ScrolledWindow()
    scrolled.set_size_request(300, 400)
    scrolled.add(listbox)
    box.add(scrolled)
meeting.show_all()

home = Gtk.Window(title="Zoom")
home_box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL)
home_box.add(Gtk.Label(label="Home"))
home.add(home_box)
home.show_all()

generation = 0


def rebuild():
    global generation
    generation += 1
    for child in home_box.get_children()[1:]:
        child.destroy()
    for i in range(options.churn):
        label = Gtk.Label(label="Item %d.%d" % (generation, i))
        home_box.add(label)
        label.show()
    return GLib.SOURCE_CONTINUE


if options.churn:
    GLib.timeout_add(options.churn_ms, rebuild)


def next_speaker():
    speaker.set_text("Bea Speaking")
    return GLib.SOURCE_CONTINUE


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, next_speaker)

TIMER_MS = 10
late = []  # ms, one per run of the timer
busy = [0.0]  # ms of main-thread CPU time between two runs, at most
last = [time.monotonic(), time.thread_time()]


def on_timer():
    now, cpu = time.monotonic(), time.thread_time()
    late.append(max(0.0, (now - last[0]) * 1000 - TIMER_MS))
    busy[0] = max(busy[0], (cpu - last[1]) * 1000)
    last[0], last[1] = now, cpu
    return GLib.SOURCE_CONTINUE


def report_latency():
    ordered = sorted(late) or [0.0]

    def at(q):
        return ordered[min(len(ordered) - 1, int(q * len(ordered)))]

    print("latency %d %.1f %.1f %.1f %.1f" % (len(late), at(0.5), at(0.9), ordered[-1], busy[0]),
          flush=True)
    del late[:]
    busy[0] = 0.0
    return GLib.SOURCE_CONTINUE


if options.latency:
    GLib.timeout_add(TIMER_MS, on_timer)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR2, report_latency)
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, Gtk.main_quit)
print("ready", flush=True)
Gtk.main()
sys.exit(0)
