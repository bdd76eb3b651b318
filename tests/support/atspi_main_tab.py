#!/usr/bin/python3
"""Prints, through the accessibility bus, the selected tab of every showing main window
("Quillo") of the application named on the command line: one label per line, nothing when
the application shows no such window."""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402


def showing(node):
    return node.get_state_set().contains(Atspi.StateType.SHOWING)


def tab_lists(node):
    if node.get_role() == Atspi.Role.PAGE_TAB_LIST:
        yield node
        return
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from tab_lists(child)


def main():
    wanted = sys.argv[1]
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is None or app.get_name().lower() != wanted.lower():
            continue
        for j in range(app.get_child_count()):
            window = app.get_child_at_index(j)
            if window is None or window.get_name() != "Quillo" or not showing(window):
                continue
            # The tab bar is named after its current tab.
            for tabs in tab_lists(window):
                print(tabs.get_name())


if __name__ == "__main__":
    main()
