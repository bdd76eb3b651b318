#!/usr/bin/python3
'''The desktop portal (org.freedesktop.portal.Desktop) on a private session bus, for tests,
written after the published interface descriptions of xdg-desktop-portal:

  org.freedesktop.host.portal.Registry   Register
  org.freedesktop.portal.GlobalShortcuts CreateSession, BindShortcuts; Activated, Deactivated
  org.freedesktop.portal.RemoteDesktop   CreateSession, SelectDevices, Start,
                                         NotifyKeyboardKeycode; properties version,
                                         AvailableDeviceTypes
  org.freedesktop.portal.Clipboard       RequestClipboard, SetSelection, SelectionWrite,
                                         SelectionWriteDone, SelectionRead;
                                         SelectionOwnerChanged, SelectionTransfer; property
                                         version
  org.freedesktop.portal.Session         Close; Closed
  org.freedesktop.portal.Request         Response

Requests answer the way a portal does: the call returns a Request object path at once (the
one the caller derived from its handle_token), whose Response signal comes a little later.

The test drives and inspects it through io.github.quillo.test.Portal on the same object:
  Calls() -> a(ss)            every portal call so far, (method, detail), oldest first
  PressShortcut(s id, b down) plays the user pressing or releasing a bound shortcut
  SetShortcutsWithSession(b)  binds shortcuts only from CreateSession, as Plasma 5.27 does
  SetConsent(s)               how the next RemoteDesktop consent dialog answers:
                              "grant", "refuse", or "wait" (held until AnswerStart)
  AnswerStart(u response)     answers the held Start (0 granted, 1 cancelled)
  CloseSessions() -> u        the desktop ends every RemoteDesktop session
  SetClipboardConsent(b)      whether the next Start grants a requested clipboard
  Transfer(s mime) -> u       an application pastes: SelectionTransfer to the session owning
                              the clipboard; the serial, 0 when no session owns it
  Transferred(u) -> (bbay)    for that serial: whether SelectionWriteDone came, its success,
                              and the bytes written so far
  CopyElsewhere(a{sv})        another application copies these types and bytes
  SetBackendMissing(b)        whether the CreateSession calls fail as they do while the
                              desktop's backend is not on the bus

The clipboard stands for the compositor's: a session that SetSelection'd owns it until another
application copies, and a SelectionRead of a session's content goes to that session as a
SelectionTransfer whose SelectionWrite descriptor feeds the reader's pipe directly.

A restore token is used once: each granted Start hands out the next one, and a Start whose
SelectDevices carried the last one is granted without a dialog.

Usage: desktop_portal.py [--no-remote-desktop] [--no-registry] [--no-clipboard] [--backend-missing]
(--no-clipboard: a portal before 1.17, which has no Clipboard interface; --backend-missing: as
SetBackendMissing(true) from the start)
'''

import os
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
SHORTCUTS = 'org.freedesktop.portal.GlobalShortcuts'
REMOTE = 'org.freedesktop.portal.RemoteDesktop'
REGISTRY = 'org.freedesktop.host.portal.Registry'
CLIPBOARD = 'org.freedesktop.portal.Clipboard'
SESSION = 'org.freedesktop.portal.Session'
REQUEST = 'org.freedesktop.portal.Request'
PROPERTIES = 'org.freedesktop.DBus.Properties'
CONTROL = 'io.github.quillo.test.Portal'

KEYBOARD = 1


def caller_part(sender):
    return sender[1:].replace('.', '_')


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.signal(REQUEST, signature='ua{sv}')
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST, in_signature='', out_signature='')
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    def __init__(self, portal, path, kind):
        super().__init__(portal.bus, path)
        self.portal = portal
        self.path = path
        self.kind = kind
        self.devices = 0
        self.restore = None
        self.started = False
        self.clipboard_requested = False
        self.clipboard_enabled = False

    @dbus.service.method(SESSION, in_signature='', out_signature='')
    def Close(self):
        self.portal.record('Session.Close', self.kind)
        self.portal.drop(self)

    @dbus.service.signal(SESSION, signature='a{sv}')
    def Closed(self, details):
        pass


class RemoteDesktopPart(dbus.service.Object):
    '''RemoteDesktop's methods. Its CreateSession shares a name with GlobalShortcuts', and
    dbus-python looks a method up by name through the classes in order, skipping one of
    another interface: so each interface's CreateSession lives in a class of its own.'''

    @dbus.service.method(REMOTE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        if not self.remote_desktop:
            raise dbus.exceptions.DBusException('no RemoteDesktop', name='org.freedesktop.DBus.Error.UnknownMethod')
        self.record('RemoteDesktop.CreateSession')
        self.require_backend()
        return self.new_session('remote', options, sender)

    @dbus.service.method(REMOTE, in_signature='oa{sv}', out_signature='o', sender_keyword='sender')
    def SelectDevices(self, session, options, sender=None):
        state = self.remote_session(session)
        state.devices = int(options.get('types', 0))
        state.restore = str(options['restore_token']) if 'restore_token' in options else None
        persist = int(options.get('persist_mode', 0))
        self.record('SelectDevices', 'types=%d persist_mode=%d restore_token=%s' % (
            state.devices, persist, state.restore or ''))
        return self.respond_later(self.request_path(sender, options), 0, {})

    @dbus.service.method(REMOTE, in_signature='osa{sv}', out_signature='o', sender_keyword='sender')
    def Start(self, session, parent_window, options, sender=None):
        state = self.remote_session(session)
        path = self.request_path(sender, options)
        restored = state.restore is not None and state.restore == self.valid_token
        self.record('Start', 'restored' if restored else 'dialog')
        if restored or self.consent == 'grant':
            return self.respond_later(path, 0, self.grant(state))
        if self.consent == 'refuse':
            # As GNOME's backend does: the refused session is closed right after the answer.
            def close():
                if state.path in self.sessions:
                    state.Closed(dbus.Dictionary({}, signature='sv'))
                    self.drop(state)
                return False
            answer = self.respond_later(path, 1, {})
            GLib.timeout_add(100, close)
            return answer
        self.held_start = (state, Request(self.bus, path))
        return dbus.ObjectPath(path)

    @dbus.service.method(REMOTE, in_signature='oa{sv}iu', out_signature='')
    def NotifyKeyboardKeycode(self, session, options, keycode, state):
        session_state = self.remote_session(session)
        if not session_state.started or not session_state.devices & KEYBOARD:
            raise dbus.exceptions.DBusException('the session may not send keys',
                                                name='org.freedesktop.portal.Error.NotAllowed')
        self.record('NotifyKeyboardKeycode', '%d %d' % (keycode, state))


class Transfer:
    '''One paste from the clipboard owner: the bytes go to `forward` (a reader's pipe) or are
    kept for the test.'''

    def __init__(self, mime_type, forward=None):
        self.mime_type = mime_type
        self.forward = forward
        self.received = b''
        self.done = False
        self.success = False


class ClipboardPart(dbus.service.Object):
    @dbus.service.method(CLIPBOARD, in_signature='oa{sv}', out_signature='')
    def RequestClipboard(self, session, options):
        self.record('RequestClipboard')  # even where the interface is missing: asked is asked
        self.require_clipboard()
        state = self.remote_session(session)
        if state.started:
            raise dbus.exceptions.DBusException('the session has already started',
                                                name='org.freedesktop.portal.Error.Failed')
        state.clipboard_requested = True

    @dbus.service.method(CLIPBOARD, in_signature='oa{sv}', out_signature='')
    def SetSelection(self, session, options):
        state = self.clipboard_session(session)
        types = [str(t) for t in options.get('mime_types', [])]
        self.record('SetSelection', ','.join(types))
        self.owner = state.path if types else None
        self.owner_types = types
        self.elsewhere = None
        self.announce_owner()

    @dbus.service.method(CLIPBOARD, in_signature='ou', out_signature='h')
    def SelectionWrite(self, session, serial):
        self.clipboard_session(session)
        transfer = self.transfers.get(int(serial))
        if transfer is None or transfer.done:
            raise dbus.exceptions.DBusException('no transfer %d' % serial,
                                                name='org.freedesktop.portal.Error.NotFound')
        self.record('SelectionWrite', str(int(serial)))
        if transfer.forward is not None:
            fd, transfer.forward = transfer.forward, None
        else:
            reader, fd = os.pipe()

            def collect(source, condition):
                chunk = os.read(source, 65536)
                if chunk:
                    transfer.received += chunk
                    return True
                os.close(source)
                return False

            GLib.io_add_watch(reader, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, collect)
        handle = dbus.types.UnixFd(fd)  # a copy travels; ours closes now
        os.close(fd)
        return handle

    @dbus.service.method(CLIPBOARD, in_signature='oub', out_signature='')
    def SelectionWriteDone(self, session, serial, success):
        self.clipboard_session(session)
        self.record('SelectionWriteDone', '%d %s' % (int(serial), 'true' if success else 'false'))
        transfer = self.transfers.get(int(serial))
        if transfer is not None:
            transfer.done = True
            transfer.success = bool(success)
            if transfer.forward is not None:  # never written: the reader gets nothing
                os.close(transfer.forward)
                transfer.forward = None

    @dbus.service.method(CLIPBOARD, in_signature='os', out_signature='h')
    def SelectionRead(self, session, mime_type):
        self.clipboard_session(session)
        mime_type = str(mime_type)
        self.record('SelectionRead', mime_type)
        reader, writer = os.pipe()
        if self.elsewhere is not None and mime_type in self.elsewhere:
            os.write(writer, self.elsewhere[mime_type])
            os.close(writer)
        elif self.owner is not None and mime_type in self.owner_types:
            if not self.own_reads and str(session) == self.owner:
                os.close(reader)
                os.close(writer)
                raise dbus.exceptions.DBusException(
                    'a session cannot read its own selection',
                    name='org.freedesktop.portal.Error.NotAllowed')
            serial = self.begin_transfer(mime_type, writer)
            self.SelectionTransfer(dbus.ObjectPath(self.owner), mime_type, dbus.UInt32(serial))
        else:
            os.close(reader)
            os.close(writer)
            raise dbus.exceptions.DBusException('the clipboard has no %s' % mime_type,
                                                name='org.freedesktop.portal.Error.NotFound')
        handle = dbus.types.UnixFd(reader)
        os.close(reader)
        return handle

    @dbus.service.signal(CLIPBOARD, signature='oa{sv}')
    def SelectionOwnerChanged(self, session, options):
        pass

    @dbus.service.signal(CLIPBOARD, signature='osu')
    def SelectionTransfer(self, session, mime_type, serial):
        pass


class Portal(RemoteDesktopPart, ClipboardPart):
    def __init__(self, bus, remote_desktop, registry, clipboard):
        super().__init__(bus, PATH)
        self.bus = bus
        self.remote_desktop = remote_desktop
        self.registry = registry
        self.clipboard = clipboard and remote_desktop
        self.clipboard_consent = True
        self.own_reads = True
        self.owner_notices = True
        self.owner = None
        self.owner_types = []
        self.elsewhere = None
        self.transfers = {}
        self.serials = 0
        self.calls = []
        self.sessions = {}
        self.bound = {}
        # How BindShortcuts answers: its response code, and the trigger described for each
        # shortcut (None: no description at all, as a desktop that describes none).
        self.shortcut_response = 0
        self.shortcut_trigger = None
        # Plasma 5.27's form: shortcuts bound only when they come with CreateSession; its
        # BindShortcuts binds nothing (it opens System Settings).
        self.shortcuts_with_session = False
        self.consent = 'grant'
        self.held_start = None
        self.tokens = 0
        self.valid_token = None
        self.backend_missing = False

    # --- helpers -------------------------------------------------------------------------
    def record(self, name, detail=''):
        self.calls.append((name, detail))

    def request_path(self, sender, options):
        return '%s/request/%s/%s' % (PATH, caller_part(sender), options['handle_token'])

    def respond_later(self, path, response, results):
        request = Request(self.bus, path)

        def emit():
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'))
            # A request ends with its answer; its path may be used again.
            request.remove_from_connection()
            return False

        GLib.timeout_add(50, emit)
        return dbus.ObjectPath(path)

    def new_session(self, kind, options, sender):
        path = '%s/session/%s/%s' % (PATH, caller_part(sender), options['session_handle_token'])
        self.sessions[path] = Session(self, path, kind)
        return self.respond_later(self.request_path(sender, options), 0,
                                  {'session_handle': dbus.String(path)})

    def remote_session(self, path):
        state = self.sessions.get(str(path))
        if not state or state.kind != 'remote':
            raise dbus.exceptions.DBusException('no session %s' % path, name='org.freedesktop.portal.Error.NotFound')
        return state

    def drop(self, session):
        if self.owner == session.path:
            self.owner = None
            self.owner_types = []
        self.sessions.pop(session.path, None)
        self.bound.pop(session.path, None)
        session.remove_from_connection()

    def grant(self, state):
        self.tokens += 1
        self.valid_token = 'token-%d' % self.tokens
        state.started = True
        results = {'devices': dbus.UInt32(state.devices), 'restore_token': dbus.String(self.valid_token)}
        if state.clipboard_requested:
            state.clipboard_enabled = self.clipboard_consent
            results['clipboard_enabled'] = dbus.Boolean(state.clipboard_enabled)
        return results

    def require_backend(self):
        if self.backend_missing:
            raise dbus.exceptions.DBusException('the backend is not on the bus',
                                                name='org.freedesktop.DBus.Error.ServiceUnknown')

    def require_clipboard(self):
        if not self.clipboard:
            raise dbus.exceptions.DBusException('no Clipboard', name='org.freedesktop.DBus.Error.UnknownMethod')

    def clipboard_session(self, path):
        self.require_clipboard()
        state = self.remote_session(path)
        if not state.started or not state.clipboard_enabled:
            raise dbus.exceptions.DBusException('the session has no clipboard',
                                                name='org.freedesktop.portal.Error.NotAllowed')
        return state

    def begin_transfer(self, mime_type, forward=None):
        self.serials += 1
        self.transfers[self.serials] = Transfer(mime_type, forward)
        return self.serials

    def announce_owner(self):
        if not self.owner_notices:
            return
        types = self.owner_types if self.owner else list(self.elsewhere or {})
        for state in self.sessions.values():
            if state.kind == 'remote' and state.clipboard_enabled:
                self.SelectionOwnerChanged(dbus.ObjectPath(state.path), dbus.Dictionary({
                    'mime_types': dbus.Array(types, signature='s'),
                    'session_is_owner': dbus.Boolean(state.path == self.owner),
                }, signature='sv'))

    # --- properties ----------------------------------------------------------------------
    def properties(self, interface):
        if interface == SHORTCUTS:
            return {'version': dbus.UInt32(1)}
        if interface == REMOTE and self.remote_desktop:
            return {'version': dbus.UInt32(2), 'AvailableDeviceTypes': dbus.UInt32(7)}
        if interface == CLIPBOARD and self.clipboard:
            return {'version': dbus.UInt32(1)}
        raise dbus.exceptions.DBusException('no interface %s' % interface,
                                            name='org.freedesktop.DBus.Error.UnknownInterface')

    @dbus.service.method(PROPERTIES, in_signature='ss', out_signature='v')
    def Get(self, interface, name):
        values = self.properties(interface)
        if name not in values:
            raise dbus.exceptions.DBusException('no property %s' % name,
                                                name='org.freedesktop.DBus.Error.UnknownProperty')
        return values[name]

    @dbus.service.method(PROPERTIES, in_signature='s', out_signature='a{sv}')
    def GetAll(self, interface):
        return dbus.Dictionary(self.properties(interface), signature='sv')

    # --- Registry --------------------------------------------------------------------------
    @dbus.service.method(REGISTRY, in_signature='sa{sv}', out_signature='')
    def Register(self, app_id, options):
        if not self.registry:
            raise dbus.exceptions.DBusException('no registry', name='org.freedesktop.DBus.Error.UnknownMethod')
        self.record('Register', str(app_id))

    # --- GlobalShortcuts -------------------------------------------------------------------
    @dbus.service.method(SHORTCUTS, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
    def CreateSession(self, options, sender=None):
        self.record('GlobalShortcuts.CreateSession')
        self.require_backend()
        if self.shortcut_response == 2:
            # A frontend with no backend for the interface refuses the session itself.
            return self.respond_later(self.request_path(sender, options), 2, {})
        if not self.shortcuts_with_session or 'shortcuts' not in options:
            return self.new_session('shortcuts', options, sender)
        path = '%s/session/%s/%s' % (PATH, caller_part(sender), options['session_handle_token'])
        self.sessions[path] = Session(self, path, 'shortcuts')
        self.record('GlobalShortcuts.CreateSession shortcuts', self.triggers(options['shortcuts']))
        self.bound[path] = [str(s[0]) for s in options['shortcuts']]
        return self.respond_later(self.request_path(sender, options), 0,
                                  {'session_handle': dbus.String(path),
                                   'shortcuts': self.described(options['shortcuts'])})

    @staticmethod
    def triggers(shortcuts):
        return ','.join('%s=%s' % (s[0], s[1].get('preferred_trigger', '')) for s in shortcuts)

    def described(self, shortcuts):
        answered = []
        for shortcut_id, properties in shortcuts:
            properties = dict(properties)
            properties.pop('preferred_trigger', None)
            if self.shortcut_trigger is not None:
                properties['trigger_description'] = dbus.String(self.shortcut_trigger)
            answered.append(dbus.Struct((shortcut_id, dbus.Dictionary(properties, signature='sv')),
                                        signature='sa{sv}'))
        return dbus.Array(answered, signature='(sa{sv})')

    @dbus.service.method(SHORTCUTS, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        ids = [str(s[0]) for s in shortcuts]
        self.record('BindShortcuts', ','.join(ids))
        self.record('BindShortcuts triggers', self.triggers(shortcuts))
        path = self.request_path(sender, options)
        if self.shortcut_response != 0:
            return self.respond_later(path, self.shortcut_response, {})
        if self.shortcuts_with_session:
            return self.respond_later(path, 0, {'shortcuts': dbus.Array([], signature='(sa{sv})')})
        self.bound[str(session)] = ids
        return self.respond_later(path, 0, {'shortcuts': self.described(shortcuts)})

    @dbus.service.signal(SHORTCUTS, signature='osta{sv}')
    def Activated(self, session, shortcut_id, timestamp, options):
        pass

    @dbus.service.signal(SHORTCUTS, signature='osta{sv}')
    def Deactivated(self, session, shortcut_id, timestamp, options):
        pass

    # --- the test's controls ---------------------------------------------------------------
    @dbus.service.method(CONTROL, in_signature='', out_signature='a(ss)')
    def Calls(self):
        return dbus.Array([dbus.Struct((n, d), signature='ss') for n, d in self.calls], signature='(ss)')

    @dbus.service.method(CONTROL, in_signature='sb', out_signature='u')
    def PressShortcut(self, shortcut_id, down):
        heard = 0
        for session, ids in self.bound.items():
            if shortcut_id in ids:
                signal = self.Activated if down else self.Deactivated
                signal(dbus.ObjectPath(session), shortcut_id, dbus.UInt64(0), dbus.Dictionary({}, signature='sv'))
                heard += 1
        return dbus.UInt32(heard)

    # The shortcut dialog's answer: 0 accepts, 1 is the user's cancel, 2 refuses the session
    # itself (no backend serves the interface); `described` false sends
    # no trigger descriptions, else `trigger` (empty: no key assigned).
    @dbus.service.method(CONTROL, in_signature='usb', out_signature='')
    def SetShortcutAnswer(self, response, trigger, described):
        self.shortcut_response = int(response)
        self.shortcut_trigger = str(trigger) if described else None

    # True: shortcuts are bound as Plasma 5.27 binds them, only with CreateSession.
    @dbus.service.method(CONTROL, in_signature='b', out_signature='')
    def SetShortcutsWithSession(self, with_session):
        self.shortcuts_with_session = bool(with_session)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='')
    def SetConsent(self, consent):
        self.consent = str(consent)

    @dbus.service.method(CONTROL, in_signature='u', out_signature='b')
    def AnswerStart(self, response):
        if not self.held_start:
            return False
        state, request = self.held_start
        self.held_start = None
        results = self.grant(state) if response == 0 else {}
        request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature='sv'))
        request.remove_from_connection()
        return True

    @dbus.service.method(CONTROL, in_signature='', out_signature='u')
    def CloseSessions(self):
        closed = 0
        for session in [s for s in self.sessions.values() if s.kind == 'remote']:
            session.Closed(dbus.Dictionary({}, signature='sv'))
            self.drop(session)
            closed += 1
        return dbus.UInt32(closed)

    @dbus.service.method(CONTROL, in_signature='b', out_signature='')
    def SetBackendMissing(self, missing):
        self.backend_missing = bool(missing)

    @dbus.service.method(CONTROL, in_signature='b', out_signature='')
    def SetClipboardConsent(self, granted):
        self.clipboard_consent = bool(granted)

    # Some compositors refuse a session the read of its own selection.
    @dbus.service.method(CONTROL, in_signature='b', out_signature='')
    def SetOwnReads(self, allowed):
        self.own_reads = bool(allowed)

    @dbus.service.method(CONTROL, in_signature='b', out_signature='')
    def SetOwnerNotices(self, sent):
        self.owner_notices = bool(sent)

    @dbus.service.method(CONTROL, in_signature='s', out_signature='u')
    def Transfer(self, mime_type):
        if self.owner is None:
            return dbus.UInt32(0)
        serial = self.begin_transfer(str(mime_type))
        self.SelectionTransfer(dbus.ObjectPath(self.owner), mime_type, dbus.UInt32(serial))
        return dbus.UInt32(serial)

    @dbus.service.method(CONTROL, in_signature='u', out_signature='bbay')
    def Transferred(self, serial):
        transfer = self.transfers.get(int(serial))
        if transfer is None:
            return False, False, dbus.ByteArray(b'')
        return transfer.done, transfer.success, dbus.ByteArray(transfer.received)

    @dbus.service.method(CONTROL, in_signature='a{sv}', out_signature='')
    def CopyElsewhere(self, content):
        self.elsewhere = {str(k): bytes(v) for k, v in content.items()}
        self.owner = None
        self.owner_types = []
        self.announce_owner()


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, '--no-remote-desktop' not in sys.argv, '--no-registry' not in sys.argv,
                    '--no-clipboard' not in sys.argv)
    portal.backend_missing = '--backend-missing' in sys.argv
    # Owned only once the object serves, so that a test waiting for the name finds it whole.
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    GLib.MainLoop().run()
    del name, portal


if __name__ == '__main__':
    main()
