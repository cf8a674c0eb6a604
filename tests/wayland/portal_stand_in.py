#!/usr/bin/python3
"""A stand-in for the desktop portal's ScreenCast interface on the session
bus, for tests: it hands out a real PipeWire node (found by its node.name)
and a real connection to the PipeWire daemon, as the portal would.

Its behaviour is steered by files in the control folder (argument 1):
  answer        "grant" (default), "refuse" (the user said no: code 1),
                "fail" (code 2)
  node-name     the node.name of the stream to hand out; "green" makes a
                new solid green node for each session, as a portal makes a
                stream per session (gone when the session closes)
It writes there:
  received-tokens   the restore_token of each SelectSources, one a line
                    ("-" when none came)
  given-tokens      the tokens it handed out, one a line
  requests          one line per method call
"""
import json
import os
import socket
import subprocess
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.ScreenCast"
REQUEST_IFACE = "org.freedesktop.portal.Request"

control = sys.argv[1]


def read(name, default=""):
    try:
        with open(os.path.join(control, name)) as f:
            return f.read().strip()
    except OSError:
        return default


def append(name, line):
    with open(os.path.join(control, name), "a") as f:
        f.write(line + "\n")


def node_id(name):
    out = subprocess.run(["pw-dump"], capture_output=True, text=True, timeout=10).stdout
    for obj in json.loads(out or "[]"):
        props = (obj.get("info") or {}).get("props") or {}
        if obj.get("type") == "PipeWire:Interface:Node" and props.get("node.name") == name:
            return obj["id"]
    return None


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal(REQUEST_IFACE, signature="ua{sv}")
    def Response(self, code, results):
        pass

    @dbus.service.method(REQUEST_IFACE)
    def Close(self):
        self.remove_from_connection()


class Session(dbus.service.Object):
    producer = None

    @dbus.service.method("org.freedesktop.portal.Session")
    def Close(self):
        append("requests", "Session.Close")
        if self.producer:
            self.producer.terminate()
            self.producer.wait()
        self.remove_from_connection()


def make_green(name):
    """A gst-launch process feeding a new node; None when it does not come up."""
    producer = subprocess.Popen(
        ["gst-launch-1.0", "-q", "videotestsrc", "is-live=true", "pattern=solid-color", "foreground-color=0xFF00FF00",
         "!", "video/x-raw,format=BGRx,width=320,height=180,framerate=30/1", "!", "pipewiresink", "mode=provide",
         f"stream-properties=props,node.name={name}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(100):
        node = node_id(name)
        if node is not None:
            return producer, node
        GLib.usleep(50000)
    producer.terminate()
    return None, None


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus
        self.sessions = 0
        self.tokens = 0
        self.keep = []
        self.session_objects = {}

    def request_path(self, sender, options):
        token = str(options.get("handle_token", "t"))
        return f"{PATH}/request/{sender[1:].replace('.', '_')}/{token}"

    def answer_later(self, path, code, results):
        request = Request(self.bus, path)
        self.keep.append(request)
        # The answer comes after the call returned, as from the real portal.
        GLib.timeout_add(20, lambda: (request.Response(dbus.UInt32(code), results), False)[1])
        return dbus.ObjectPath(path)

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        append("requests", "CreateSession")
        self.sessions += 1
        token = str(options.get("session_handle_token", "s"))
        handle = f"{PATH}/session/{sender[1:].replace('.', '_')}/{token}"
        self.session_objects[handle] = Session(self.bus, handle)
        return self.answer_later(self.request_path(sender, options), 0,
                                 dbus.Dictionary({"session_handle": dbus.String(handle)}, signature="sv"))

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectSources(self, session, options, sender=None):
        append("requests", "SelectSources")
        append("received-tokens", str(options.get("restore_token", "-")))
        ok = int(options.get("persist_mode", 0)) == 2 and int(options.get("types", 0)) & 1
        return self.answer_later(self.request_path(sender, options), 0 if ok else 2,
                                 dbus.Dictionary({}, signature="sv"))

    @dbus.service.method(IFACE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, session, parent, options, sender=None):
        append("requests", "Start")
        path = self.request_path(sender, options)
        answer = read("answer", "grant")
        if answer == "refuse":
            return self.answer_later(path, 1, dbus.Dictionary({}, signature="sv"))
        name = read("node-name")
        if name == "green":
            session_object = self.session_objects.get(str(session))
            producer, node = make_green(f"kl-green-{self.sessions}")
            if session_object is not None:
                session_object.producer = producer
        else:
            node = node_id(name)
        if answer != "grant" or node is None:
            return self.answer_later(path, 2, dbus.Dictionary({}, signature="sv"))
        self.tokens += 1
        token = f"restore-{self.tokens}"
        append("given-tokens", token)
        append("given-nodes", str(node))
        ref = node_id(name + "-ref")
        if ref is not None:
            append("reference-nodes", str(ref))
        stream = dbus.Struct((dbus.UInt32(node), dbus.Dictionary({"size": dbus.Struct((640, 360), signature=None)},
                                                                 signature="sv")), signature=None)
        results = dbus.Dictionary({"streams": dbus.Array([stream], signature="(ua{sv})"),
                                   "restore_token": dbus.String(token)}, signature="sv")
        return self.answer_later(path, 0, results)

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="h")
    def OpenPipeWireRemote(self, session, options):
        append("requests", "OpenPipeWireRemote")
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(os.path.join(os.environ["XDG_RUNTIME_DIR"], "pipewire-0"))
        fd = dbus.types.UnixFd(sock.fileno())
        sock.close()
        return fd

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if name == "version":
            return dbus.UInt32(4)
        if name == "AvailableSourceTypes":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus)
    name = dbus.service.BusName(BUS_NAME, bus)
    append("requests", "ready")
    GLib.MainLoop().run()
    del portal, name


if __name__ == "__main__":
    main()
