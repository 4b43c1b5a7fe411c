"""A small desktop notification server (org.freedesktop.Notifications, version 1.2) for end-to-end tests on a
desktop whose compositor has no room for dunst (weston has no layer shell). It writes every Notify and
CloseNotification as one JSON line into the file named on the command line, and the test clicks a notification
through the extra method org.qorin.TestNotifications.Invoke(id, key, token): like GNOME Shell it sends the
activation token first (when one is given), then the action.

Run: notification_server.py LOG_FILE (with DBUS_SESSION_BUS_ADDRESS set)."""

import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"
TEST_INTERFACE = "org.qorin.TestNotifications"


def plain(value):
    """A D-Bus value as JSON can hold it (images as their size only)."""
    if isinstance(value, (dbus.Boolean, bool)):
        return bool(value)
    if isinstance(value, (dbus.Byte, int)):
        return int(value)
    if isinstance(value, (dbus.String, str)):
        return str(value)
    if isinstance(value, dbus.Struct):
        return {"width": int(value[0]), "height": int(value[1])}
    return repr(value)


class Server(dbus.service.Object):
    def __init__(self, bus, log):
        super().__init__(bus, PATH)
        self.log = log
        self.next_id = 1

    def write(self, record):
        self.log.write(json.dumps(record) + "\n")
        self.log.flush()

    @dbus.service.method(NAME, out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body", "persistence"]

    @dbus.service.method(NAME, out_signature="ssss")
    def GetServerInformation(self):
        return ["test", "qorin", "1", "1.2"]

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        nid = int(replaces) or self.next_id
        if not replaces:
            self.next_id += 1
        self.write({"notify": nid, "summary": str(summary), "body": str(body), "actions": [str(a) for a in actions],
                    "hints": {str(k): plain(v) for k, v in hints.items()}, "timeout": int(timeout)})
        return nid

    @dbus.service.method(NAME, in_signature="u")
    def CloseNotification(self, nid):
        self.write({"closed": int(nid)})
        self.NotificationClosed(nid, 3)

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, key):
        pass

    @dbus.service.signal(NAME, signature="us")
    def ActivationToken(self, nid, token):
        pass

    @dbus.service.method(TEST_INTERFACE, in_signature="uss")
    def Invoke(self, nid, key, token):
        if token:
            self.ActivationToken(nid, token)
        self.ActionInvoked(nid, key)


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    with open(sys.argv[1], "a") as log:
        server = Server(bus, log)
        name = dbus.service.BusName(NAME, bus)
        GLib.MainLoop().run()
        del server, name


if __name__ == "__main__":
    main()
