#!/usr/bin/python3
"""The desktop program's window as a screen reader meets it on the accessibility bus (AT-SPI).

Finds the program by its process ID, prints its accessible tree (role, 'name', [description]),
then, given a list, types its path into the path box and presses Start through the bus, as a
screen reader's user would, and prints the name changes the status bar's panes send. Exits 0
when every edit box has a name, the status bar has its three labelled panes and a split's
state and count reach the bus; 1 with the reasons when not; 77 when pyatspi is missing.

usage: atspi-check.py --pid PID [--list FILE] [--timeout SECONDS]
Run it where the program's accessibility bus is, e.g. under check-accessibility.sh.
"""
import argparse
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as error:
    print(f"skipped: pyatspi is missing ({error}); install python3-pyatspi")
    sys.exit(77)

PANE_DESCRIPTIONS = ["Status", "Count", "Contact"]
EDIT_NAMES = ["File To Split:", "Filter"]


def find_window(pid, deadline):
    """The program's first window with children, once it is on the bus."""
    while time.monotonic() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            try:
                if app is None or app.get_process_id() != pid:
                    continue
                for window in app:
                    if window is not None and window.childCount > 0:
                        return window
            except Exception:  # an application that went away while we looked
                continue
        time.sleep(0.1)
    return None


def walk(node, depth=0):
    yield node, depth
    for child in node:
        if child is not None:
            yield from walk(child, depth + 1)


def describe(node):
    line = f"{node.getRoleName()} '{node.name}'"
    if node.description:
        line += f" [{node.description}]"
    return line


def check_tree(window, problems):
    nodes = [node for node, _ in walk(window)]
    for node, depth in walk(window):
        print("  " * depth + describe(node))
    edits = [n for n in nodes if n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY)]
    names = [n.name for n in edits]
    if names != EDIT_NAMES:
        problems.append(f"edit boxes are named {names}, not {EDIT_NAMES}")
    bars = [n for n in nodes if n.getRole() == pyatspi.ROLE_STATUS_BAR]
    if len(bars) != 1:
        problems.append(f"{len(bars)} status bars, not one")
        return None
    panes = [bars[0][i] for i in range(bars[0].childCount)]
    if [p.getRole() for p in panes] != [pyatspi.ROLE_LABEL] * 3:
        problems.append("the status bar's children are not three labels")
        return None
    if [p.description for p in panes] != PANE_DESCRIPTIONS:
        problems.append(f"the panes are described as {[p.description for p in panes]}")
    if panes[0].name != "Ready":
        problems.append(f"the state pane reads '{panes[0].name}', not 'Ready'")
    return panes


def run_split(window, panes, list_path, timeout, problems):
    """Types the list's path, presses Start and gathers the panes' name changes."""
    nodes = [node for node, _ in walk(window)]
    path_box = next(n for n in nodes if n.name == EDIT_NAMES[0]
                    and n.getRole() in (pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY))
    start = next(n for n in nodes
                 if n.getRole() == pyatspi.ROLE_PUSH_BUTTON and n.name == "Start")
    states, counts = [], []
    state_pane, count_pane = panes[0], panes[1]

    def on_name_change(event):
        name = event.source.name
        if event.source == state_pane:
            states.append(name)
        elif event.source == count_pane:
            counts.append(name)
        print(f"event: the {event.source.description} pane says '{name}'")
        # Both panes are told in one show at the end, the state first.
        if states[-1:] == ["Stopped"] and counts[-1:] == ["2/2 done"]:
            pyatspi.Registry.stop()

    def give_up():
        pyatspi.Registry.stop()
        return False

    def act():
        path_box.queryEditableText().setTextContents(list_path)
        action = start.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        action.doAction(names.index("Press") if "Press" in names else 0)
        return False

    pyatspi.Registry.registerEventListener(on_name_change,
                                           "object:property-change:accessible-name")
    GLib.timeout_add(200, act)
    GLib.timeout_add(int(timeout * 1000), give_up)
    pyatspi.Registry.start()
    pyatspi.Registry.deregisterEventListener(on_name_change,
                                             "object:property-change:accessible-name")
    # A job this short may end before "Splitting" is shown; its end is shown, and told.
    if states[-1:] != ["Stopped"]:
        problems.append(f"the state pane told {states}, not Stopped at the end")
    if counts[-1:] != ["2/2 done"]:
        problems.append(f"the count pane told {counts}, not 2/2 done at the end")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--list")
    parser.add_argument("--timeout", type=float, default=60)
    args = parser.parse_args()

    window = find_window(args.pid, time.monotonic() + args.timeout)
    if window is None:
        print(f"no window of process {args.pid} on the accessibility bus")
        return 1
    problems = []
    panes = check_tree(window, problems)
    if panes and args.list:
        run_split(window, panes, args.list, args.timeout, problems)
    for problem in problems:
        print(f"problem: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
