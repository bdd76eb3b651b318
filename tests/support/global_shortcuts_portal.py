'''A desktop's global-shortcuts portal, for python3-dbusmock.

Answers CreateSession and BindShortcuts the way a portal does: with a Request object whose
Response signal comes a little later. Mock.PressShortcut(id, down) plays the user pressing
or releasing the key bound to a shortcut.
'''

import dbus
from dbusmock import MOCK_IFACE, mockobject
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False


def load(mock, parameters):
    mock.AddProperties(MAIN_IFACE, dbus.Dictionary({'version': dbus.UInt32(1)}, signature='sv'))
    mock.bound = {}


def _caller(sender):
    return sender[1:].replace('.', '_')


def _respond_later(mock, path, results):
    mock.AddObject(path, 'org.freedesktop.portal.Request', {}, [])

    def emit():
        mockobject.objects[path].EmitSignal('org.freedesktop.portal.Request', 'Response', 'ua{sv}',
                                            [dbus.UInt32(0), dbus.Dictionary(results, signature='sv')])
        return False

    GLib.timeout_add(50, emit)
    return dbus.ObjectPath(path)


@dbus.service.method(MAIN_IFACE, in_signature='a{sv}', out_signature='o', sender_keyword='sender')
def CreateSession(self, options, sender=None):
    session = '%s/session/%s/%s' % (MAIN_OBJ, _caller(sender), options['session_handle_token'])
    self.AddObject(session, 'org.freedesktop.portal.Session', {}, [('Close', '', '', '')])
    request = '%s/request/%s/%s' % (MAIN_OBJ, _caller(sender), options['handle_token'])
    return _respond_later(self, request, {'session_handle': dbus.String(session)})


@dbus.service.method(MAIN_IFACE, in_signature='oa(sa{sv})sa{sv}', out_signature='o', sender_keyword='sender')
def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
    self.bound[str(session)] = [str(s[0]) for s in shortcuts]
    request = '%s/request/%s/%s' % (MAIN_OBJ, _caller(sender), options['handle_token'])
    return _respond_later(self, request, {'shortcuts': dbus.Array(shortcuts, signature='(sa{sv})')})


@dbus.service.method(MOCK_IFACE, in_signature='sb', out_signature='u')
def PressShortcut(self, shortcut_id, down):
    '''Activates (or deactivates) a bound shortcut; returns how many sessions heard it.'''
    heard = 0
    for session, ids in self.bound.items():
        if shortcut_id in ids:
            self.EmitSignal(MAIN_IFACE, 'Activated' if down else 'Deactivated', 'osta{sv}',
                            [dbus.ObjectPath(session), shortcut_id, dbus.UInt64(0),
                             dbus.Dictionary({}, signature='sv')])
            heard += 1
    return dbus.UInt32(heard)
