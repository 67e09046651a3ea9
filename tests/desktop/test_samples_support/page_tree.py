"""Prints the accessible tree of one process as JSON lines [depth, role, name], or with `press NAME`
performs the default action of the first push button with that name and prints "pressed".
Run inside the desktop session: /usr/bin/python3 page_tree.py PID [press NAME]."""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80


def nodes(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except gi.repository.GLib.Error:
            continue
        stack = [(app, 0)]
        while stack:
            node, depth = stack.pop()
            try:
                role, name, count = node.get_role_name(), node.get_name(), node.get_child_count()
            except gi.repository.GLib.Error:
                continue
            yield node, depth, role, name
            if depth < MAX_DEPTH:
                for k in reversed(range(count)):
                    child = node.get_child_at_index(k)
                    if child is not None:
                        stack.append((child, depth + 1))


def main():
    pid = int(sys.argv[1])
    if len(sys.argv) > 3 and sys.argv[2] == "press":
        for node, _, role, name in nodes(pid):
            if role in ("push button", "button") and name == sys.argv[3]:
                node.get_action_iface().do_action(0)
                print("pressed", flush=True)
                return
        print("not found", flush=True)
        return
    for _, depth, role, name in nodes(pid):
        print(json.dumps([depth, role, name]), flush=True)


if __name__ == "__main__":
    main()
