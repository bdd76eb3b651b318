#!/usr/bin/python3
"""A GTK 3 window with one text field, for the paste and watcher tests.

Prints "READY <pid>" once the field has the keyboard focus, and "TEXT <json list>" with the
field's whole text whenever it changes, so a test can see what landed without going through
the accessibility service it is testing.

Modes:
  entry           a single-line field (GtkEntry)
  textview        a multi-line field (GtkTextView)
  button          a button has the focus (a field sits beside it)
  no-paste-keys   a single-line field that swallows Control-V, Control-Shift-V and Shift-Insert
  inert           like no-paste-keys, and it also drops every insertion
  strip-newlines  a single-line field that turns line breaks into spaces
"""

import argparse
import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

PASTE_KEYS = {Gdk.KEY_v, Gdk.KEY_V, Gdk.KEY_Insert, Gdk.KEY_KP_Insert}


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


def report_text(text):
    say("TEXT " + json.dumps([text], ensure_ascii=False))


def swallow_paste_keys(_widget, event):
    mods = event.state & (Gdk.ModifierType.CONTROL_MASK | Gdk.ModifierType.SHIFT_MASK)
    return event.keyval in PASTE_KEYS and mods != 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="entry")
    parser.add_argument("--text", default="")
    parser.add_argument("--title", default="Quillo test field")
    args = parser.parse_args()

    window = Gtk.Window(title=args.title)
    window.set_default_size(480, 160)
    window.connect("destroy", Gtk.main_quit)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    window.add(box)

    if args.mode == "textview":
        view = Gtk.TextView()
        buffer = view.get_buffer()
        buffer.set_text(args.text)
        buffer.connect("changed", lambda b: report_text(b.get_text(b.get_start_iter(), b.get_end_iter(), True)))
        box.pack_start(view, True, True, 0)
        focus = view
    else:
        entry = Gtk.Entry()
        entry.set_text(args.text)
        entry.connect("changed", lambda e: report_text(e.get_text()))
        if args.mode in ("no-paste-keys", "inert"):
            entry.connect("key-press-event", swallow_paste_keys)
        if args.mode == "inert":
            entry.connect("insert-text", lambda e, *_: e.stop_emission_by_name("insert-text"))
        if args.mode == "strip-newlines":
            def strip(e, text, length, position):
                if "\n" in text:
                    e.stop_emission_by_name("insert-text")
                    e.handler_block_by_func(strip)
                    pos = e.get_position()
                    e.insert_text(text.replace("\r", "").replace("\n", " "), pos)
                    e.handler_unblock_by_func(strip)
            entry.connect("insert-text", strip)
        box.pack_start(entry, False, False, 0)
        focus = entry
        if args.mode == "button":
            button = Gtk.Button(label="Кнопка")
            box.pack_start(button, False, False, 0)
            focus = button

    announced = []

    def on_focus(_widget, _event):
        if not announced:
            announced.append(True)
            report_text(args.text)
            say("READY %d" % os.getpid())
        return False

    focus.connect("focus-in-event", on_focus)
    window.show_all()
    # The caret at the end and nothing selected, as after the user clicked behind the text.
    if isinstance(focus, Gtk.Entry):
        focus.grab_focus_without_selecting()
        focus.set_position(-1)
    else:
        focus.grab_focus()
    window.present()
    Gtk.main()


if __name__ == "__main__":
    main()
