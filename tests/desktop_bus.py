# SPDX-License-Identifier: GPL-3.0-or-later
"""The desktop's services for a test: a session bus of its own, a real
notification server (dunst), a file manager stand-in on that bus, and the
accessibility tree read through AT-SPI.

Only the services that the test starts are on its bus: nothing is activated
but the accessibility bus, so that a missing notification server is missing.
"""

import json
import os
import re
import subprocess
import sys
import urllib.parse

import desktop as d

HERE = os.path.dirname(os.path.abspath(__file__))

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir={folder}</listen>
  <servicedir>{services}</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# Never expire: a notification stays until the test reads it.
DUNST_CONFIG = """[global]
    monitor = 0
    follow = none
    history_length = 50
    sticky_history = yes
    idle_threshold = 0
    show_age_threshold = -1
[urgency_low]
    timeout = 0
[urgency_normal]
    timeout = 0
[urgency_critical]
    timeout = 0
"""


def file_uri(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


class SessionBus:
    """A private session bus, set in this process's environment for what
    starts next. Call after the X server is up: activated services inherit
    the display."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.procs = []
        folder = os.path.join(workdir, "bus")
        services = os.path.join(folder, "services")
        os.makedirs(services, exist_ok=True)
        # The accessibility bus alone may be started on demand.
        os.symlink("/usr/share/dbus-1/services/org.a11y.Bus.service",
                   os.path.join(services, "org.a11y.Bus.service"))
        config = os.path.join(folder, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(folder=folder, services=services))
        # The accessibility bus puts its socket under the runtime folder:
        # one of our own, so that tests side by side never share it.
        runtime = os.path.join(workdir, "runtime")
        os.makedirs(runtime, mode=0o700, exist_ok=True)
        os.environ["XDG_RUNTIME_DIR"] = runtime
        read_fd, write_fd = os.pipe()
        self.procs.append(subprocess.Popen(
            ["dbus-daemon", "--config-file=" + config, "--nofork",
             "--print-address=%d" % write_fd],
            pass_fds=(write_fd,), stderr=open(os.path.join(folder, "bus.log"), "w")))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            address = f.readline().strip()
        if not address:
            raise d.Failure("dbus-daemon gave no address")
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = address
        # Qt joins the accessibility bus only once it is there.
        d.run("gdbus", "call", "--session", "--dest", "org.a11y.Bus", "--object-path",
              "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress", timeout=20)
        # Every call of a notification, as it went over the bus.
        self.monitor_log = os.path.join(folder, "monitor.log")
        self.procs.append(subprocess.Popen(
            ["dbus-monitor", "--session",
             "type='method_call',interface='org.freedesktop.Notifications',member='Notify'"],
            stdout=open(self.monitor_log, "w"), stderr=subprocess.DEVNULL))

    def has_owner(self, name):
        out = d.run("gdbus", "call", "--session", "--dest", "org.freedesktop.DBus",
                    "--object-path", "/org/freedesktop/DBus", "--method",
                    "org.freedesktop.DBus.NameHasOwner", name, check=False)
        return "true" in out

    def notify_calls(self):
        """The Notify calls seen on the bus, each as the text dbus-monitor gave."""
        with open(self.monitor_log) as f:
            text = f.read()
        return [block for block in re.split(r"\n(?=method call )", text)
                if "member=Notify" in block]

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


class NotificationServer:
    """dunst on the test's display and bus; its notifications never expire."""

    def __init__(self, bus, workdir):
        config = os.path.join(workdir, "dunstrc")
        with open(config, "w") as f:
            f.write(DUNST_CONFIG)
        self.proc = subprocess.Popen(["dunst", "-config", config],
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(workdir, "dunst.log"), "w"))
        d.wait_for("the notification server",
                   lambda: bus.has_owner("org.freedesktop.Notifications"), 10)

    def count(self, which):
        return int(d.run("dunstctl", "count", which).strip())

    def history(self):
        """Closed notifications, newest first: (summary, body, appname)."""
        data = json.loads(d.run("dunstctl", "history"))
        return [(n["summary"]["data"], n["body"]["data"], n["appname"]["data"])
                for n in data["data"][0]]

    def close_all(self):
        d.run("dunstctl", "close-all")
        d.wait_for("no notification shown", lambda: self.count("displayed") == 0, 5)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


class FileManager:
    """A stand-in for the file manager's D-Bus service: it writes down every
    call it takes."""

    def __init__(self, workdir):
        self.record = os.path.join(workdir, "file-manager-calls")
        if os.path.exists(self.record):
            os.remove(self.record)
        self.proc = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "file_manager_stand_in.py"), self.record],
            stdout=subprocess.PIPE, text=True)
        if self.proc.stdout.readline().strip() != "ready":
            raise d.Failure("the file manager stand-in did not start")

    def calls(self):
        if not os.path.exists(self.record):
            return []
        with open(self.record) as f:
            return [line.rstrip("\n").split("\t") for line in f if line.strip()]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            self.proc.wait(5)


# --- The accessibility tree ---------------------------------------------------

def accessible_app(pid, timeout=20.0):
    """The program's application object on the accessibility bus."""
    import pyatspi  # after the bus is set: the module joins it on import

    def probe():
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass  # an application that went meanwhile
        return None
    return d.wait_for("the program on the accessibility bus", probe, timeout, 0.2)


def accessible_nodes(root):
    """Every object under root, depth first."""
    nodes, todo = [], [root]
    while todo:
        node = todo.pop()
        nodes.append(node)
        todo.extend(node.getChildAtIndex(i) for i in reversed(range(node.childCount)))
    return nodes


def top_level(app, title):
    """The program's top-level window whose name is title."""
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window.name == title:
            return window
    return None


def showing(node):
    import pyatspi
    return node.getState().contains(pyatspi.STATE_SHOWING)


def click_accessible(node):
    """A real click at the middle of the control, where AT-SPI says it is."""
    import pyatspi
    box = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    if box.width <= 0 or box.height <= 0:
        raise d.Failure("%r has no place on screen" % node.name)
    d.click(box.x + box.width // 2, box.y + box.height // 2)


def other_program_window():
    """A window of another program, which takes the focus as it maps."""
    proc = subprocess.Popen(["xmessage", "-title", "Autre programme", "Un autre programme"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return proc, d.wait_window("^Autre programme$")
