"""A stand-in tray host: owns org.kde.StatusNotifierWatcher on the session bus and prints one line
per item it comes to list, `registered <monotonic seconds> <service> <sender>`, flushed at once.
Run: /usr/bin/python3 sni_watcher.py [options] (with DBUS_SESSION_BUS_ADDRESS pointing at the bus).
Like a real host it asks for the item's menu in the same instant it lists the item (before it
answers the registration) and prints `menu <entries>` with the number of top-level entries, or
`menu-error <message>`. An item whose owner leaves the bus is dropped from the list, with the
StatusNotifierItemUnregistered signal.
Options, each a way a real panel misbehaves:
--no-host: a watcher with no tray host behind it (IsStatusNotifierHostRegistered false).
--hold-register: the answer to a registration waits until the line "release" on standard input (a
  busy host); the item is listed as registered meanwhile.
--answer-after SECONDS: each registration is answered that late, and only then listed (and
  `answered <service>` printed).
--fail-first N: the first N registrations are answered with an error (`refused <service>`).
--object-after SECONDS: the name is taken first and the watcher's object appears that much later
  (a panel restarting); "ready" is printed once the object is there.
Lines on standard input switch the host: "host off" and "host on" change the property and send the
StatusNotifierHostUnregistered or StatusNotifierHostRegistered signal, then print "host off"/"host on"."""
import argparse
import sys
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

XML = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>"""
IFACE = "org.kde.StatusNotifierWatcher"
PATH = "/StatusNotifierWatcher"

parser = argparse.ArgumentParser()
parser.add_argument("--no-host", action="store_true")
parser.add_argument("--hold-register", action="store_true")
parser.add_argument("--answer-after", type=float, default=0.0)
parser.add_argument("--fail-first", type=int, default=0)
parser.add_argument("--object-after", type=float, default=0.0)
options = parser.parse_args()

items = {}  # service -> the unique name that registered it last
host = [not options.no_host]
held = []
calls = [0]


def ask_menu(conn, service):
    def answered(source, result):
        try:
            layout = source.call_finish(result).unpack()[1]
            print(f"menu {len(layout[2])}", flush=True)
        except GLib.Error as e:
            print(f"menu-error {e.message}", flush=True)

    conn.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
              GLib.VariantType("(u(ia{sv}av))"), Gio.DBusCallFlags.NONE, 10000, None, answered)


def list_item(conn, service, sender):
    if items.get(service) == sender:
        return
    ask_menu(conn, service)
    items[service] = sender
    print(f"registered {time.monotonic():.6f} {service} {sender}", flush=True)
    conn.emit_signal(None, PATH, IFACE, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))


def on_call(conn, sender, path, iface, method, params, invocation):
    if method != "RegisterStatusNotifierItem":
        invocation.return_value(None)
        return
    service = params.unpack()[0]
    calls[0] += 1
    if calls[0] <= options.fail_first:
        print(f"refused {service}", flush=True)
        invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "the panel is not ready")
        return
    if options.answer_after:
        def answer():
            list_item(conn, service, sender)
            invocation.return_value(None)
            print(f"answered {service}", flush=True)
            return False

        GLib.timeout_add(int(options.answer_after * 1000), answer)
        return
    list_item(conn, service, sender)
    if options.hold_register:
        held.append(invocation)
        return
    invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", list(items))
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", host[0])
    return GLib.Variant("i", 0)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    loop = GLib.MainLoop()

    def on_owner_changed(conn, sender, path, iface, signal, params):
        name, _, new_owner = params.unpack()
        if new_owner:
            return
        for service, owner in list(items.items()):
            if name in (service, owner):
                del items[service]
                conn.emit_signal(None, PATH, IFACE, "StatusNotifierItemUnregistered", GLib.Variant("(s)", (service,)))

    bus.signal_subscribe("org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
                         None, Gio.DBusSignalFlags.NONE, on_owner_changed)

    def put_object():
        bus.register_object(PATH, node.interfaces[0], on_call, on_get, None)
        print("ready", flush=True)
        return False

    def acquired(*_):
        if options.object_after:
            GLib.timeout_add(int(options.object_after * 1000), put_object)
        else:
            put_object()

    def lost(*_):
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, IFACE, Gio.BusNameOwnerFlags.NONE, acquired, lost)

    def on_input(channel, _condition):
        line = channel.readline()
        if not line:
            return False
        command = line.strip()
        if command in ("host on", "host off"):
            host[0] = command == "host on"
            signal = "StatusNotifierHostRegistered" if host[0] else "StatusNotifierHostUnregistered"
            bus.emit_signal(None, PATH, IFACE, signal, None)
            print(command, flush=True)
        elif command == "release":
            while held:
                held.pop(0).return_value(None)
            print(command, flush=True)
        return True

    GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_input)
    loop.run()


if __name__ == "__main__":
    sys.exit(main())
