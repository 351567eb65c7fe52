#!/usr/bin/python3
"""A screen reader's view of one application, through AT-SPI (pyatspi).

pyatspi binds to the accessibility bus of the session bus in its environment when it is
imported, so the journeys run it as a program of its own with the test's session bus:

    a11y_client.py APP tree
        The application's accessible tree as JSON: [{"role", "name", "description",
        "actions": [...], "value": number or null, "depth"}, ...] in document order.
    a11y_client.py APP action ROLE NAME ACTION
        Does the named action (case-insensitive) of the first object with that role
        and name; exit status 1 when there is none.
    a11y_client.py APP set-value ROLE NAME VALUE
        Sets the value through the object's Value interface.
    a11y_client.py APP watch ROLE
        Prints one JSON line per name, description or state change or announcement of
        an object with that role: {"t": monotonic seconds, "event": type, "name": its
        name then, "data": the event's value as text}, flushed at once, until killed.
"""

import json
import sys
import time

import pyatspi


def application(name, timeout=10.0):
    deadline = time.monotonic() + timeout
    while True:
        for app in pyatspi.Registry.getDesktop(0):
            if app is not None and app.name == name:
                return app
        if time.monotonic() > deadline:
            raise SystemExit(f"no application {name!r} on the accessibility bus")
        time.sleep(0.1)


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def actions(node):
    try:
        action = node.queryAction()
    except NotImplementedError:
        return []
    return [action.getName(i) for i in range(action.nActions)]


def value(node):
    try:
        return node.queryValue().currentValue
    except NotImplementedError:
        return None


def find(app, role, name):
    for node, _ in walk(app):
        if node.getRoleName() == role and node.name == name:
            return node
    raise SystemExit(f"no {role} named {name!r}")


def main():
    app_name, command, *args = sys.argv[1:]
    app = application(app_name)
    if command == "tree":
        out = [{"role": n.getRoleName(), "name": n.name, "description": n.description,
                "actions": actions(n), "value": value(n), "depth": d} for n, d in walk(app)]
        print(json.dumps(out))
        return 0
    if command == "action":
        role, name, wanted = args
        node = find(app, role, name)
        names = actions(node)
        for i, action in enumerate(names):
            if action.lower() == wanted.lower():
                return 0 if node.queryAction().doAction(i) else 1
        raise SystemExit(f"the {role} {name!r} has no action {wanted!r}, only {names}")
    if command == "set-value":
        role, name, number = args
        find(app, role, name).queryValue().currentValue = float(number)
        return 0
    if command == "watch":
        (role,) = args

        def seen(event):
            try:
                if event.source.getRoleName() != role:
                    return
                # A description's change carries the object, not the text: the text is its own.
                if event.type.startswith("object:property-change:accessible-description"):
                    data = event.source.description
                else:
                    data = "" if event.any_data is None else str(event.any_data)
                print(json.dumps({"t": time.monotonic(), "event": event.type, "name": event.source.name,
                                  "data": data}), flush=True)
            except Exception:
                pass

        for kind in ("object:property-change:accessible-name", "object:property-change:accessible-description",
                     "object:state-changed", "object:text-changed", "object:announcement"):
            pyatspi.Registry.registerEventListener(seen, kind)
        print(json.dumps({"t": time.monotonic(), "event": "ready", "name": ""}), flush=True)
        pyatspi.Registry.start()
        return 0
    raise SystemExit(f"unknown command {command!r}")


if __name__ == "__main__":
    sys.exit(main())
