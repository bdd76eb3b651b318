#!/usr/bin/python3
"""Prints, through the accessibility bus, the selected tab of every showing main window
("Quillo") of the application named on the command line: one label per line, nothing when
the application shows no such window."""
import sys

from atspi_quillo import Atspi, nodes_with_role, showing_main_windows


def main():
    for window in showing_main_windows(sys.argv[1]):
        # The tab bar is named after its current tab.
        for tabs in nodes_with_role(window, Atspi.Role.PAGE_TAB_LIST):
            print(tabs.get_name())


if __name__ == "__main__":
    main()
