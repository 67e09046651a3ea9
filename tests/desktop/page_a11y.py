"""Drives Brivel's main page through the accessibility tree that WebKitGTK exposes over AT-SPI.

Run inside the test's desktop session: page_a11y.py PID COMMAND [ARG]. Prints one JSON line.
Commands:
  dump             the tree under the application, one node per line (for debugging)
  score TEXT       switch to "Paste / drop", type TEXT into the paste box, press "Score text",
                   wait for the reading and print {"band": label text, "meter": meter name}
  pages            every page the application shows, as a list of its [role, name, text] nodes
  press PREFIX...  presses, one after the other, the first push button whose name starts with each
                   PREFIX (waiting for it to appear) and prints {"pressed": [full names]}
  extents PREFIX   where the first paragraph whose text starts with PREFIX is on screen:
                   {"x", "y", "width", "height"} (any application, e.g. a browser showing a page)
  field-extents PREFIX   the same for the first editable element whose text starts with PREFIX
  loaded TITLE     waits until the application shows the page whose title starts with TITLE (a page's
                   script may add to it) loaded: its document no longer says it is busy;
                   prints {"loaded": true}
"""
import json
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402


def find_app(pid, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                continue
        time.sleep(0.2)
    raise SystemExit(f"no accessible application with pid {pid}")


def walk(node, depth=0):
    yield node, depth
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def text_of(node):
    try:
        if "Text" in node.get_interfaces():
            return Atspi.Text.get_text(node, 0, Atspi.Text.get_character_count(node))
    except Exception:
        pass
    return ""


def describe(node):
    try:
        return node.get_role_name(), node.get_name() or "", text_of(node)
    except Exception:
        return "?", "", ""


def find(app, predicate, timeout=20, what="node"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for node, _ in walk(app):
            try:
                if predicate(node):
                    return node
            except Exception:
                continue
        time.sleep(0.2)
    raise SystemExit(f"not found: {what}")


def press(node):
    # The page may be busy scoring when the reply to the action is due; a lost reply is not a
    # failure, the caller waits for the action's effect instead.
    try:
        Atspi.Action.do_action(node, 0)
    except GLib.Error as e:
        print(f"no reply to the action on {node.get_name()!r}: {e.message}", file=sys.stderr)


def main():
    pid = int(sys.argv[1])
    command = sys.argv[2]
    app = find_app(pid)
    if command == "dump":
        for node, depth in walk(app):
            role, name, text = describe(node)
            print("  " * depth + f"{role} | {name!r} | {text[:60]!r}")
        return
    if command == "score":
        text = sys.argv[3]
        button = lambda name: lambda n: n.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.TOGGLE_BUTTON) and n.get_name() == name
        press(find(app, button("Paste / drop"), what="Paste / drop"))
        box = find(app, lambda n: n.get_role() == Atspi.Role.ENTRY and n.get_name() == "Text to score", what="paste box")
        # WebKit's entry offers no editable-text interface, so the text is typed into it.
        Atspi.Component.grab_focus(box)
        find(app, lambda n: n == box and n.get_state_set().contains(Atspi.StateType.FOCUSED), what="paste box focused")
        Atspi.generate_keyboard_event(0, text, Atspi.KeySynthType.STRING)
        find(app, lambda n: n == box and text_of(n) == text, timeout=60, what="the typed text")
        score = find(app, button("Score text"), what="Score text")
        find(app, lambda n: n == score and n.get_state_set().contains(Atspi.StateType.ENABLED), what="Score text enabled")
        press(score)
        meter = find(app, lambda n: n.get_role() == Atspi.Role.IMAGE and (n.get_name() or "").startswith("AI likelihood: "), what="the meter's reading")
        band = find(app, lambda n: text_of(n) in ("Low", "Mixed", "High") and n.get_role() != Atspi.Role.PUSH_BUTTON, what="the band label")
        print(json.dumps({"band": text_of(band), "meter": meter.get_name()}))
        return
    if command == "loaded":
        def loaded(node):
            return (node.get_role() == Atspi.Role.DOCUMENT_WEB and (node.get_name() or "").startswith(sys.argv[3])
                    and not node.get_state_set().contains(Atspi.StateType.BUSY))
        find(app, loaded, timeout=60, what="a loaded page")
        print(json.dumps({"loaded": True}))
        return
    if command == "pages":
        pages = []
        for node, _ in walk(app):
            try:
                web = node.get_role() == Atspi.Role.DOCUMENT_WEB
            except GLib.Error:
                continue  # gone since it was listed: the window's tree changed while it was read
            if web:
                pages.append([list(describe(n)) for n, _ in walk(node)])
        print(json.dumps(pages))
        return
    if command == "press":
        names = []
        for prefix in sys.argv[3:]:
            node = find(app, lambda n, p=prefix: n.get_role() == Atspi.Role.PUSH_BUTTON and (n.get_name() or "").startswith(p),
                        what=prefix)
            names.append(node.get_name())
            press(node)
        print(json.dumps({"pressed": names}))
        return
    if command in ("extents", "field-extents"):
        prefix = sys.argv[3]
        if command == "extents":
            node = find(app, lambda n: n.get_role() == Atspi.Role.PARAGRAPH and text_of(n).startswith(prefix),
                        timeout=30, what=f"a paragraph starting {prefix!r}")
        else:
            node = find(app, lambda n: n.get_state_set().contains(Atspi.StateType.EDITABLE)
                        and text_of(n).startswith(prefix), timeout=30, what=f"a field starting {prefix!r}")
        # Firefox answers -1s for a paragraph it has not laid out for its accessibility tree yet.
        deadline = time.monotonic() + 30
        while True:
            box = Atspi.Component.get_extents(node, Atspi.CoordType.SCREEN)
            if (box.width > 0 and box.height > 0) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        print(json.dumps({"x": box.x, "y": box.y, "width": box.width, "height": box.height}))
        return
    raise SystemExit(f"unknown command {command}")


if __name__ == "__main__":
    main()
