#!/usr/bin/python3
"""Gives the keyboard focus to the engine choice on the showing settings page of the
application named on the command line, through the accessibility bus, as an assistive tool
would. The engine choice is the combo box whose items include the second argument (the start
of an engine's name). Prints "FOCUSED <current item>" and exits 0, or a reason and exits 1."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def names_below(node, depth=0):
    if depth > 3:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child.get_name() or ""
            yield from names_below(child, depth + 1)


def combo_boxes(node):
    if node.get_role() == Atspi.Role.COMBO_BOX:
        yield node
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from combo_boxes(child)


def main():
    wanted, item = sys.argv[1], sys.argv[2]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name().lower() != wanted.lower():
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None or window.get_name() != "Quillo" or not showing(window):
                continue
            for combo in combo_boxes(window):
                current = combo.get_name() or ""
                if not current.startswith(item) and not any(
                        n.startswith(item) for n in names_below(combo)):
                    continue
                if not combo.get_component_iface().grab_focus():
                    print("the engine choice refused the focus")
                    return 1
                print("FOCUSED " + current)
                return 0
    print("no showing Quillo window with an engine choice")
    return 1


if __name__ == "__main__":
    sys.exit(main())
