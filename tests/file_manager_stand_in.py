# SPDX-License-Identifier: GPL-3.0-or-later
"""Stands in for the file manager on the session bus: each call of its
org.freedesktop.FileManager1 interface becomes one line of RECORD, the
method and its URIs separated by tabs.

Usage: file_manager_stand_in.py RECORD
"""

import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

INTERFACE = "org.freedesktop.FileManager1"


class FileManager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/FileManager1")
        self.record = record

    def write(self, method, uris):
        with open(self.record, "a") as f:
            f.write("\t".join([method] + [str(u) for u in uris]) + "\n")

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowItems(self, uris, startup_id):
        self.write("ShowItems", uris)

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowFolders(self, uris, startup_id):
        self.write("ShowFolders", uris)

    @dbus.service.method(INTERFACE, in_signature="ass", out_signature="")
    def ShowItemProperties(self, uris, startup_id):
        self.write("ShowItemProperties", uris)


def main():
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    manager = FileManager(bus, sys.argv[1])
    name = dbus.service.BusName(INTERFACE, bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    main()
