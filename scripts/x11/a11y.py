#!/usr/bin/python3
"""Reads and presses what the application's window shows, through its accessibility tree.

usage: a11y.py wait NAME            waits until an element with the accessible name NAME shows
       a11y.py gone NAME            waits until no element named NAME shows
       a11y.py text NAME            prints the text inside the element named NAME
       a11y.py fields NAME          prints the name and the value (after a tab) of each field inside
                                    the element named NAME, a line each, once every field has a value
       a11y.py press NAME BUTTON    presses the button named BUTTON inside the element named NAME

The accessibility bus must run (a D-Bus session with at-spi2-core); DISPLAY names the server.
Each command gives up after 30 seconds with exit code 1.
"""
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

APPLICATION = "quillmarsh"
LIMIT_S = 30


def children(node):
    # Elements can go away while the page changes under the walk: a gone one has no children.
    try:
        count = node.get_child_count()
        found = [node.get_child_at_index(i) for i in range(count)]
    except gi.repository.GLib.Error:
        return []
    return [c for c in found if c is not None]


def find(node, name, role=None):
    try:
        if node.get_name() == name and (role is None or node.get_role_name() == role):
            return node
    except gi.repository.GLib.Error:
        return None
    for child in children(node):
        found = find(child, name, role)
        if found is not None:
            return found
    return None


def application():
    desktop = Atspi.get_desktop(0)
    for app in children(desktop):
        if app.get_name() == APPLICATION:
            return app
    return None


def text_of(node):
    """The element's own text with that of the elements inside it, in reading order, on one line."""
    parts = []
    if "Text" in node.get_interfaces():
        parts.append(Atspi.Text.get_text(node, 0, -1).replace("\ufffc", " "))
    for child in children(node):
        parts.append(text_of(child))
    return " ".join(" ".join(parts).split())


# The elements a user types into or picks a value in: entries, spin buttons and combo boxes that
# hold a text (a combo box's button holds none).
FIELD_ROLES = ("entry", "spin button", "password text", "combo box")


def fields(node):
    found = []
    for child in children(node):
        try:
            field = child.get_role_name() in FIELD_ROLES and "Text" in child.get_interfaces()
        except gi.repository.GLib.Error:
            continue
        found += [child] if field else fields(child)
    return found


def filled_fields(app, name):
    """Name and value of each field inside the element named NAME, once all of them have a value."""
    element = find(app, name)
    if element is None:
        return None
    try:
        named = [(f.get_name(), text_of(f)) for f in fields(element)]
    except gi.repository.GLib.Error:
        return None
    return named if named and all(value for _, value in named) else None


def until(probe):
    deadline = time.monotonic() + LIMIT_S
    while time.monotonic() < deadline:
        app = application()
        found = probe(app) if app is not None else None
        if found is not None:
            return found
        time.sleep(0.2)
    return None


def main(argv):
    if len(argv) < 3 or argv[1] not in ("wait", "gone", "text", "fields", "press"):
        print(__doc__, file=sys.stderr)
        return 2
    command, name = argv[1], argv[2]
    if command == "gone":
        if until(lambda app: True if find(app, name) is None else None) is None:
            print(f"the element named {name!r} stays", file=sys.stderr)
            return 1
        return 0
    if command == "fields":
        named = until(lambda app: filled_fields(app, name))
        if named is None:
            print(f"no element named {name!r} whose fields all have a value", file=sys.stderr)
            return 1
        for field, value in named:
            print(f"{field}\t{value}")
        return 0
    element = until(lambda app: find(app, name))
    if element is None:
        print(f"no element named {name!r}", file=sys.stderr)
        return 1
    if command == "text":
        print(text_of(element))
        return 0
    if command == "press":
        if len(argv) < 4:
            print(__doc__, file=sys.stderr)
            return 2
        button = find(element, argv[3], "push button")
        if button is None:
            print(f"no button named {argv[3]!r} in {name!r}", file=sys.stderr)
            return 1
        if "Action" not in button.get_interfaces() or not Atspi.Action.do_action(button, 0):
            print(f"the button {argv[3]!r} cannot be pressed", file=sys.stderr)
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
