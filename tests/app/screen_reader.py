#!/usr/bin/env python3
"""Drives the NAS Finder window through the accessibility bus (AT-SPI) as a
screen reader does, for tests/app/ScreenReaderTest.cpp.

Start it before the window, on the same session bus (DBUS_SESSION_BUS_ADDRESS)
and display: it says "ready" once it listens, then waits for the window
(application "NAS Finder") and

- hears the notifications the window raises (object:state-changed:showing on
  an object of role "notification"), as Orca speaks them;
- waits until it hears the end of the search (a notification that starts
  with --ended), then reads the rows of the table by their cells' names;
- selects the row of --host through the bus (Table.AddRowSelection);
- reads the menu bar's entry --details and presses it through its action;
- finds the dialog that opens and reads its list's items (the shares).

Every finding is a line on standard output ("heard: TEXT", "row: NAME",
"details: on|off", "dialog: NAME", "share: NAME", "list: NAME"); the test
checks them. Exit status 0 when every step could be taken, 1 with an
"error: ..." line when one could not, 2 when pyatspi is missing.
"""

import argparse
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as missing:
    print("error: %s" % missing, flush=True)
    sys.exit(2)

HEARD = []


def say(*parts):
    print(*parts, flush=True)


def on_showing(event):
    if not event.detail1:
        return
    try:
        if event.source.getRole() != pyatspi.ROLE_NOTIFICATION:
            return
        name = event.source.name
    except Exception:  # the object went away meanwhile
        return
    HEARD.append(name)
    say("heard:", name)


def wait_for(seconds, found):
    """Runs the event loop until found() returns something, or None at the
    deadline."""
    context = GLib.MainContext.default()
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        while context.pending():
            context.iteration(False)
        result = found()
        if result:
            return result
        time.sleep(0.05)
    return None


def children(node):
    try:
        return [node.getChildAtIndex(i) for i in range(node.childCount)]
    except Exception:
        return []


def descendant(node, test):
    try:
        return pyatspi.findDescendant(node, test)
    except Exception:
        return None


def application(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in children(desktop):
        if app is not None and app.name == name:
            return app
    return None


def fail(why):
    say("error:", why)
    sys.exit(1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--app", default="NAS Finder")
    parser.add_argument("--ended", required=True, help="how the end of the search begins")
    parser.add_argument("--host", required=True, help="the row to select")
    parser.add_argument("--details", required=True, help="the menu entry that opens Details")
    parser.add_argument("--timeout", type=float, default=40)
    args = parser.parse_args()
    deadline = time.monotonic() + args.timeout

    def left():
        return max(0.0, deadline - time.monotonic())

    pyatspi.Registry.registerEventListener(on_showing, "object:state-changed:showing")
    say("ready")

    app = wait_for(left(), lambda: application(args.app))
    if app is None:
        fail("no application %r on the bus" % args.app)
    if not wait_for(left(), lambda: any(h.startswith(args.ended) for h in HEARD)):
        fail("never heard the end of the search")

    table = descendant(app, lambda a: a.getRole() == pyatspi.ROLE_TABLE)
    if table is None:
        fail("no table")
    cells = table.queryTable()
    row = None
    for r in range(cells.nRows):
        name = cells.getAccessibleAt(r, 0).name
        say("row:", name)
        if name == args.host:
            row = r
    if row is None:
        fail("no row %r" % args.host)
    if not cells.addRowSelection(row):
        fail("the table refused to select row %d" % row)

    entry = descendant(
        app,
        lambda a: a.getRole() == pyatspi.ROLE_MENU_ITEM and a.name == args.details,
    )
    if entry is None:
        fail("no menu entry %r" % args.details)

    def enabled():
        entry.clear_cache()
        return entry.getState().contains(pyatspi.STATE_ENABLED)

    on = wait_for(min(3.0, left()), enabled)
    say("details:", "on" if on else "off")
    actions = entry.queryAction()
    names = [actions.getName(i) for i in range(actions.nActions)]
    if "Press" not in names:
        fail("the menu entry offers no Press action: %s" % names)
    actions.doAction(names.index("Press"))

    dialog = wait_for(
        min(5.0, left()),
        lambda: next((w for w in children(app) if w.getRole() == pyatspi.ROLE_DIALOG), None),
    )
    if dialog is None:
        fail("no dialog opened")
    say("dialog:", dialog.name)

    def items():
        shares = descendant(dialog, lambda a: a.getRole() == pyatspi.ROLE_LIST)
        if shares is None:
            return None
        found = [c.name for c in children(shares) if c.getRole() == pyatspi.ROLE_LIST_ITEM]
        return (shares.name, found) if found else None

    listed = wait_for(left(), items)
    if listed is None:
        fail("the dialog lists no share")
    say("list:", listed[0])
    for name in listed[1]:
        say("share:", name)
    # The dialog's own notification of the answer.
    wait_for(min(2.0, left()), lambda: len(HEARD) > 1 and HEARD[-1] != HEARD[0])
    return 0


if __name__ == "__main__":
    sys.exit(main())
