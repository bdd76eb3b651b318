#!/usr/bin/python3
"""Opens the list of the engine choice on the showing settings page of the application named
on the command line, through the accessibility bus, as an assistive tool would: the combo box
whose items include the second argument (the start of an engine's name) runs its "showMenu"
action; without one, the pointer clicks the middle of the box. The open list then has the
keyboard. Prints "OPENED <current item>" and exits 0, or a reason and exits 1."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                                "support"))
from atspi_quillo import Atspi, nodes_with_role, showing_main_windows  # noqa: E402


def names_below(node, depth=0):
    if depth > 3:
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield child.get_name() or ""
            yield from names_below(child, depth + 1)


def open_list(combo):
    action = combo.get_action_iface()
    if action is not None:
        for i in range(action.get_n_actions()):
            if action.get_action_name(i) == "showMenu":
                return action.do_action(i)
    box = combo.get_component_iface().get_extents(Atspi.CoordType.SCREEN)
    if box.width <= 0 or box.height <= 0:
        return False
    return subprocess.run(["xdotool", "mousemove", "--sync", str(box.x + box.width // 2),
                           str(box.y + box.height // 2), "click", "1"]).returncode == 0


def main():
    wanted, item = sys.argv[1], sys.argv[2]
    for window in showing_main_windows(wanted):
        for combo in nodes_with_role(window, Atspi.Role.COMBO_BOX):
            current = combo.get_name() or ""
            if not current.startswith(item) and not any(
                    n.startswith(item) for n in names_below(combo)):
                continue
            if not open_list(combo):
                print("the engine choice did not open")
                return 1
            print("OPENED " + current)
            return 0
    print("no showing Quillo window with an engine choice")
    return 1


if __name__ == "__main__":
    sys.exit(main())
