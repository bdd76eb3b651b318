#!/usr/bin/python3
"""The person at a headless GNOME Shell, for desktop tests: a keyboard of the test's own (a
session of Mutter's org.gnome.Mutter.RemoteDesktop interface, not the portal Quillo uses),
screenshots taken by the shell itself, and eyes on the accessibility tree. On KWin
(XDG_CURRENT_DESKTOP=KDE) the screenshots come from KWin's org.kde.KWin.ScreenShot2, and the
keyboard is a RemoteDesktop session of the script's own through the desktop portal (Plasma
5.27 grants it without a dialog), made at the first key, once the test has started the portal.

Reads one command a line on standard input and answers each with one line: "ok ..." or
"error ...".

  key KEYSYM...          presses and releases each key (numbers, e.g. 0xff1b for Escape);
                         "+"-joined keysyms are a chord (0xffe3+0x76 is Control-V)
  down KEYSYM / up KEYSYM  presses a key and keeps it down / releases it
  shot PATH              a screenshot of the whole screen into PATH (PNG)
  text APP               the text of APP's focused editable field, as JSON
  focus APP              "ok yes" when APP has a focused editable field
  press APP LABEL        does the default action of the push button LABEL showing in APP
  switch-on APP LABEL    turns the switch (check box) LABEL of APP on, if it is off
  windows                the showing frames and windows of every application, as JSON
"""
import json
import os
import sys

import gi

gi.require_version("Atspi", "2.0")
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import Atspi, GdkPixbuf, Gio, GLib  # noqa: E402

BUS = Gio.bus_get_sync(Gio.BusType.SESSION, None)
RD = "org.gnome.Mutter.RemoteDesktop"
SESSION = RD + ".Session"
KWIN = os.environ.get("XDG_CURRENT_DESKTOP") == "KDE"


def call(dest, path, iface, method, args=None, timeout=10000):
    return BUS.call_sync(dest, path, iface, method, args, None, 0, timeout, None).unpack()


class MutterKeyboard:
    def __init__(self):
        (self.path,) = call(RD, "/org/gnome/Mutter/RemoteDesktop", RD, "CreateSession")
        call(RD, self.path, SESSION, "Start")

    def key(self, keysym, down):
        call(RD, self.path, SESSION, "NotifyKeyboardKeysym", GLib.Variant("(ub)", (keysym, down)))


PORTAL = "org.freedesktop.portal.Desktop"
PORTAL_PATH = "/org/freedesktop/portal/desktop"
PORTAL_RD = "org.freedesktop.portal.RemoteDesktop"


class PortalKeyboard:
    """A RemoteDesktop session of the desktop portal with a keyboard."""

    def __init__(self):
        self.tokens = 0
        (_, results) = self.request("CreateSession", lambda token: GLib.Variant(
            "(a{sv})", ({"handle_token": GLib.Variant("s", token),
                         "session_handle_token": GLib.Variant("s", token)},)))
        self.session = results["session_handle"]
        self.request("SelectDevices", lambda token: GLib.Variant("(oa{sv})", (self.session, {
            "handle_token": GLib.Variant("s", token), "types": GLib.Variant("u", 1)})))
        (_, results) = self.request("Start", lambda token: GLib.Variant(
            "(osa{sv})", (self.session, "", {"handle_token": GLib.Variant("s", token)})))
        if not results.get("devices", 0) & 1:
            raise RuntimeError("the portal granted no keyboard")

    def request(self, method, arguments):
        # The answer comes as a Response on a path fixed by the token: listened to before
        # asking, so that a quick answer is not missed.
        self.tokens += 1
        token = "hands%d" % self.tokens
        sender = BUS.get_unique_name()[1:].replace(".", "_")
        path = "%s/request/%s/%s" % (PORTAL_PATH, sender, token)
        loop = GLib.MainLoop()
        answer = []

        def responded(_bus, _sender, _path, _iface, _signal, parameters):
            answer.append(parameters.unpack())
            loop.quit()

        watch = BUS.signal_subscribe(PORTAL, "org.freedesktop.portal.Request", "Response", path,
                                     None, 0, responded)
        call(PORTAL, PORTAL_PATH, PORTAL_RD, method, arguments(token))
        GLib.timeout_add(10000, loop.quit)
        loop.run()
        BUS.signal_unsubscribe(watch)
        if not answer or answer[0][0] != 0:
            raise RuntimeError("the portal answered %s with %s" % (method, answer))
        return answer[0]

    def key(self, keysym, down):
        call(PORTAL, PORTAL_PATH, PORTAL_RD, "NotifyKeyboardKeysym",
             GLib.Variant("(oa{sv}iu)", (self.session, {}, keysym, 1 if down else 0)))


def keys(keyboard, words):
    for word in words:
        chord = [int(k, 0) for k in word.split("+")]
        for keysym in chord:
            keyboard.key(keysym, True)
        for keysym in reversed(chord):
            keyboard.key(keysym, False)


def kwin_screenshot(path):
    # KWin writes the raw image into a pipe and describes it in its answer.
    read_end, write_end = os.pipe()
    fds = Gio.UnixFDList.new_from_array([write_end])
    reply, _ = BUS.call_with_unix_fd_list_sync(
        "org.kde.KWin.ScreenShot2", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureWorkspace", GLib.Variant("(a{sv}h)", ({}, 0)), None, 0, 10000, fds, None)
    os.close(write_end)
    info = reply.unpack()[0]
    chunks = []
    while True:
        chunk = os.read(read_end, 1 << 20)
        if not chunk:
            break
        chunks.append(chunk)
    os.close(read_end)
    width, height, stride = info["width"], info["height"], info["stride"]
    data = bytearray(b"".join(chunks))[:stride * height]
    # QImage's 32-bit formats lie in memory as B, G, R, A on this machine.
    data[0::4], data[2::4] = data[2::4], data[0::4]
    pixbuf = GdkPixbuf.Pixbuf.new_from_bytes(GLib.Bytes.new(bytes(data)), GdkPixbuf.Colorspace.RGB,
                                             True, 8, width, height, stride)
    pixbuf.savev(path, "png", [], [])
    return True, path


def screenshot(path):
    if KWIN:
        return kwin_screenshot(path)
    # The shell lets only a few known callers take screenshots; a screenshot tool's name is one.
    BUS.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "RequestName", GLib.Variant("(su)", ("org.gnome.Screenshot", 4)), None, 0, -1, None)
    ok, written = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                       "org.gnome.Shell.Screenshot", "Screenshot",
                       GLib.Variant("(bbs)", (False, False, path)))
    return ok, written


def applications(name=None):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and (name is None or app.get_name() == name):
            yield app


def walk(node, depth=0):
    if node is None or depth > 40:
        return
    yield node
    for i in range(node.get_child_count()):
        yield from walk(node.get_child_at_index(i), depth + 1)


def has(node, state):
    return node.get_state_set().contains(state)


def focused_field(name):
    for app in applications(name):
        for node in walk(app):
            if has(node, Atspi.StateType.FOCUSED) and "EditableText" in node.get_interfaces():
                return node
    return None


def field_text(node):
    text = node.get_text_iface()
    return text.get_text(0, text.get_character_count())


def labelled(node, label):
    # GTK 4 names a button by its mnemonic and its text ("_Share Share"); its label child
    # carries the plain text.
    name = node.get_name() or ""
    if name == label or name.endswith(" " + label):
        return True
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None and child.get_role() == Atspi.Role.LABEL and child.get_name() == label:
            return True
    return False


def press(name, label):
    for app in applications(name):
        for node in walk(app):
            # GTK 4 does not mark a dialog's buttons as showing; the dialog is there only while
            # it shows.
            if (node.get_role() in (Atspi.Role.PUSH_BUTTON, Atspi.Role.CHECK_BOX)
                    and labelled(node, label)):
                action = node.get_action_iface()
                if action is not None and action.get_n_actions() > 0:
                    return action.do_action(0)
    return False


def switch_on(name, label):
    # A switch is pressed only while it is off: pressing it again would turn it off.
    for app in applications(name):
        for node in walk(app):
            if node.get_role() in (Atspi.Role.CHECK_BOX, Atspi.Role.TOGGLE_BUTTON) and labelled(node, label):
                if has(node, Atspi.StateType.CHECKED):
                    return True
                action = node.get_action_iface()
                return action is not None and action.get_n_actions() > 0 and action.do_action(0)
    return False


def windows():
    found = []
    for app in applications():
        if app.get_child_count() == 0:
            found.append([app.get_name(), "", ""])
        for i in range(app.get_child_count()):
            child = app.get_child_at_index(i)
            if child is not None and has(child, Atspi.StateType.SHOWING):
                found.append([app.get_name(), child.get_role_name(), child.get_name()])
    return found


def main():
    keyboard = None if KWIN else MutterKeyboard()
    print("ok ready", flush=True)
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] in ("key", "down", "up"):
                if keyboard is None:
                    keyboard = PortalKeyboard()
                if words[0] == "key":
                    keys(keyboard, words[1:])
                else:
                    keyboard.key(int(words[1], 0), words[0] == "down")
                print("ok", flush=True)
            elif words[0] == "shot":
                ok, written = screenshot(words[1])
                print(("ok " if ok else "error ") + written, flush=True)
            elif words[0] == "text":
                node = focused_field(words[1])
                print("ok " + json.dumps(None if node is None else field_text(node)), flush=True)
            elif words[0] == "focus":
                print("ok " + ("yes" if focused_field(words[1]) is not None else "no"), flush=True)
            elif words[0] == "press":
                done = press(words[1], " ".join(words[2:]))
                print("ok yes" if done else "ok no", flush=True)
            elif words[0] == "switch-on":
                done = switch_on(words[1], " ".join(words[2:]))
                print("ok yes" if done else "ok no", flush=True)
            elif words[0] == "windows":
                print("ok " + json.dumps(windows()), flush=True)
            else:
                print("error unknown command", flush=True)
        except GLib.Error as error:
            print("error " + error.message.replace("\n", " "), flush=True)
        except RuntimeError as error:
            print("error " + str(error), flush=True)


if __name__ == "__main__":
    main()
