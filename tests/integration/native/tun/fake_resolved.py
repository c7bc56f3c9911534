#!/usr/bin/env python3
# A stand-in for systemd-resolved on a test's private bus: owns org.freedesktop.resolve1 and
# appends each Manager call it gets, as one JSON line, to the file named on its command line.
# Prints "ready" once the name is its own. Usage: fake_resolved.py BUS_ADDRESS RECORD_FILE
import json
import socket
import sys

import dbus
import dbus.bus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

MANAGER = "org.freedesktop.resolve1.Manager"


class Manager(dbus.service.Object):
    def __init__(self, bus, record):
        super().__init__(bus, "/org/freedesktop/resolve1")
        self.record = record

    def note(self, **call):
        with open(self.record, "a", encoding="utf-8") as out:
            out.write(json.dumps(call) + "\n")

    @dbus.service.method(MANAGER, in_signature="ia(iay)")
    def SetLinkDNS(self, ifindex, addresses):
        servers = [socket.inet_ntop(int(family), bytes(int(b) for b in address)) for family, address in addresses]
        self.note(method="SetLinkDNS", ifindex=int(ifindex), dns=servers)

    @dbus.service.method(MANAGER, in_signature="ia(sb)")
    def SetLinkDomains(self, ifindex, domains):
        # Written as resolvectl shows them: a routing-only domain with "~" in front.
        names = [("~" if routing else "") + str(name) for name, routing in domains]
        self.note(method="SetLinkDomains", ifindex=int(ifindex), domains=names)

    @dbus.service.method(MANAGER, in_signature="ib")
    def SetLinkDefaultRoute(self, ifindex, enable):
        self.note(method="SetLinkDefaultRoute", ifindex=int(ifindex), default_route=bool(enable))

    @dbus.service.method(MANAGER, in_signature="i")
    def RevertLink(self, ifindex):
        self.note(method="RevertLink", ifindex=int(ifindex))


def main():
    address, record = sys.argv[1], sys.argv[2]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.bus.BusConnection(address)
    manager = Manager(bus, record)
    name = dbus.service.BusName("org.freedesktop.resolve1", bus, do_not_queue=True)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del manager, name


if __name__ == "__main__":
    main()
