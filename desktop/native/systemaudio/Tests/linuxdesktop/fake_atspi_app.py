"""An application on the accessibility bus with no toolkit behind it, answering as a test needs.

It names itself "zoom" and shows one window, "Zoom Meeting", holding one label, "Ana Speaking".
It prints "ready" once the registry has taken it in.

  --bad-child   the window also lists, first, a child whose bus name is no bus name
  --roots N     N applications in this one process, each on a connection of its own; the
                label of every one after the first reads "Bea Speaking", so a reader that
                reads them all sees the speaker change at each reading
  --stall-ms M  after SIGUSR1, the next request for the label's text holds the main loop for
                M milliseconds before it is answered, as a busy toolkit does; "stalled" is
                printed once it is
"""
import argparse
import signal
import sys
import time

from gi.repository import Gio, GLib

ROLE_FRAME = 23
ROLE_LABEL = 29
ROLE_APPLICATION = 75
ROOT = "/org/a11y/atspi/accessible/root"

XML = """<node>
<interface name="org.a11y.atspi.Accessible">
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetChildAtIndex">
    <arg direction="in" type="i"/><arg direction="out" type="(so)"/>
  </method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
  <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
  <property name="Name" type="s" access="read"/>
  <property name="Description" type="s" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
</interface>
<interface name="org.a11y.atspi.Text">
  <method name="GetText">
    <arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/>
  </method>
</interface>
</node>"""

parser = argparse.ArgumentParser()
parser.add_argument("--bad-child", action="store_true")
parser.add_argument("--roots", type=int, default=1)
parser.add_argument("--stall-ms", type=int, default=0)
options = parser.parse_args()
stall = [False]

info = Gio.DBusNodeInfo.new_for_xml(XML)
accessible, text = info.interfaces


def serve(connection, speaker):
    me = connection.get_unique_name()
    window_children = [(me, "/label")]
    if options.bad_child:
        window_children.insert(0, ("not a bus name!", "/label"))
    objects = {
        ROOT: (ROLE_APPLICATION, "zoom", [(me, "/window")]),
        "/window": (ROLE_FRAME, "Zoom Meeting", window_children),
        "/label": (ROLE_LABEL, speaker, []),
    }

    def call(conn, sender, path, iface, method, args, invocation):
        role, name, children = objects[path]
        if method == "GetChildren":
            invocation.return_value(GLib.Variant("(a(so))", (children,)))
        elif method == "GetChildAtIndex":
            i = args.unpack()[0]
            ref = children[i] if 0 <= i < len(children) else (me, "/org/a11y/atspi/null")
            invocation.return_value(GLib.Variant("((so))", (ref,)))
        elif method == "GetRole":
            invocation.return_value(GLib.Variant("(u)", (role,)))
        elif method == "GetInterfaces":
            ifaces = ["org.a11y.atspi.Accessible"]
            if role == ROLE_LABEL:
                ifaces.append("org.a11y.atspi.Text")
            invocation.return_value(GLib.Variant("(as)", (ifaces,)))
        elif method == "GetAttributes":
            invocation.return_value(GLib.Variant("(a{ss})", ({},)))
        elif method == "GetText":
            if stall[0]:
                stall[0] = False
                time.sleep(options.stall_ms / 1000)
                print("stalled", flush=True)
            invocation.return_value(GLib.Variant("(s)", (name,)))

    def get(conn, sender, path, iface, prop):
        role, name, children = objects[path]
        if prop == "Name":
            return GLib.Variant("s", name)
        if prop == "Description":
            return GLib.Variant("s", "")
        return GLib.Variant("i", len(children))

    for path, (role, _, _) in objects.items():
        connection.register_object(path, accessible, call, get, None)
        if role == ROLE_LABEL:
            connection.register_object(path, text, call, None, None)
    # The registry may still be starting, or go and be started again, on a loaded machine (it
    # has answered "disconnected without replying"): embed again, as a toolkit's bridge does
    # when the registry comes back.
    for attempt in range(10):
        try:
            connection.call_sync("org.a11y.atspi.Registry", ROOT, "org.a11y.atspi.Socket",
                                 "Embed", GLib.Variant("((so))", ((me, ROOT),)),
                                 GLib.VariantType("((so))"), Gio.DBusCallFlags.NONE, 10000, None)
            return
        except GLib.Error as e:
            if attempt == 9:
                raise
            print(f"embedding again: {e.message}", file=sys.stderr, flush=True)
            time.sleep(0.5)


session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", None,
                            GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE, 10000,
                            None).unpack()[0]
connections = []
for k in range(options.roots):
    c = Gio.DBusConnection.new_for_address_sync(
        address, Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
        Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
    serve(c, "Ana Speaking" if k == 0 else "Bea Speaking")
    connections.append(c)


def stall_next():
    stall[0] = True
    return GLib.SOURCE_CONTINUE


GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGUSR1, stall_next)

loop = GLib.MainLoop()
GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
print("ready", flush=True)
loop.run()
