"""Whole program: the desktop's accessibility switch (`IsEnabled` of org.a11y.Status on the session
bus's org.a11y.Bus, the setting that makes applications such as Firefox expose their text). The
program turns it on at start when it is off, and at Quit gives the user's setting back: off again
only when it was the one to turn it on and nobody changed it meanwhile.

These tests open the companion port: run them in a network namespace of their own (scripts/test.sh
does)."""
import pytest
from gi.repository import Gio, GLib

from conftest import wait_for


def _status_call(desktop, method, args, reply_type):
    return desktop.bus.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", method, args,
                                 GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, 30000, None)


def accessibility_switch(desktop):
    """The switch as the desktop's launcher reports it (starting the launcher if it is not running)."""
    reply = _status_call(desktop, "Get", GLib.Variant("(ss)", ("org.a11y.Status", "IsEnabled")), "(v)")
    return reply.unpack()[0]


def set_accessibility_switch(desktop, on):
    """What the desktop's accessibility settings or an assistive technology do."""
    _status_call(desktop, "Set", GLib.Variant("(ssv)", ("org.a11y.Status", "IsEnabled", GLib.Variant("b", on))), "()")


@pytest.mark.parametrize("at_start, user_toggles, after_quit", [
    (False, False, False),  # turned on by the program, given back
    (True, False, True),    # the user's own setting, left alone
    (False, True, True),    # the user turned it off and on again meanwhile: now it is the user's
])
def test_switch_is_on_while_running_and_given_back_at_quit(desktop, watcher, launch_brivel, at_start, user_toggles,
                                                           after_quit):
    set_accessibility_switch(desktop, at_start)
    assert accessibility_switch(desktop) is at_start
    brivel = launch_brivel(desktop, watcher)
    wait_for(lambda: accessibility_switch(desktop) is True, 60, what="the switch to be on while the program runs")
    if user_toggles:
        set_accessibility_switch(desktop, False)
        set_accessibility_switch(desktop, True)
    brivel.click("Quit Brivel")
    assert brivel.wait_exit(60) == 0
    assert accessibility_switch(desktop) is after_quit
