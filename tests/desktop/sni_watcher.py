"""A stand-in tray host: owns org.kde.StatusNotifierWatcher on the session bus and prints one line
per registration, `registered <monotonic seconds> <service> <sender>`, flushed at once.
Run: /usr/bin/python3 sni_watcher.py [--no-host] (with DBUS_SESSION_BUS_ADDRESS pointing at the bus).
--no-host: a watcher with no tray host behind it (IsStatusNotifierHostRegistered false).
Like a real host it asks for the item's menu in the same instant the item registers (before it
answers the registration) and prints `menu <entries>` with the number of top-level entries, or
`menu-error <message>`.
--hold-register: the answer to a registration waits until the line "release" on standard input (a
busy host); the item is listed as registered meanwhile.
Lines on standard input switch the host: "host off" and "host on" change the property and send the
StatusNotifierHostUnregistered or StatusNotifierHostRegistered signal, then print "host off"/"host on"."""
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

items = []
host = ["--no-host" not in sys.argv]
held = []


def ask_menu(conn, service):
    def answered(source, result):
        try:
            layout = source.call_finish(result).unpack()[1]
            print(f"menu {len(layout[2])}", flush=True)
        except GLib.Error as e:
            print(f"menu-error {e.message}", flush=True)

    conn.call(service, "/MenuBar", "com.canonical.dbusmenu", "GetLayout", GLib.Variant("(iias)", (0, -1, [])),
              GLib.VariantType("(u(ia{sv}av))"), Gio.DBusCallFlags.NONE, 10000, None, answered)


def on_call(conn, sender, path, iface, method, params, invocation):
    if method == "RegisterStatusNotifierItem":
        service = params.unpack()[0]
        ask_menu(conn, service)
        items.append(service)
        print(f"registered {time.monotonic():.6f} {service} {sender}", flush=True)
        conn.emit_signal(None, path, iface, "StatusNotifierItemRegistered", GLib.Variant("(s)", (service,)))
        if "--hold-register" in sys.argv:
            held.append(invocation)
            return
    invocation.return_value(None)


def on_get(conn, sender, path, iface, name):
    if name == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", items)
    if name == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", host[0])
    return GLib.Variant("i", 0)


def main():
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    node = Gio.DBusNodeInfo.new_for_xml(XML)
    bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)
    loop = GLib.MainLoop()

    def acquired(*_):
        print("ready", flush=True)

    def lost(*_):
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(bus, "org.kde.StatusNotifierWatcher", Gio.BusNameOwnerFlags.NONE, acquired, lost)

    def on_input(channel, _condition):
        line = channel.readline()
        if not line:
            return False
        command = line.strip()
        if command in ("host on", "host off"):
            host[0] = command == "host on"
            signal = "StatusNotifierHostRegistered" if host[0] else "StatusNotifierHostUnregistered"
            bus.emit_signal(None, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher", signal, None)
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
