# SPDX-License-Identifier: GPL-3.0-or-later
"""Drives the shipped program from outside, as a person at a desktop does.

A private X server (Xvfb) with a small real window manager (openbox), so that
placement, focus, modal stacking and the close button are those of a desktop;
real key presses and clicks through xdotool (XTEST); field texts read the way
a person checks them, by selecting and copying (xclip reads the clipboard).
"""

import os
import re
import shutil
import signal
import subprocess
import time


class Failure(Exception):
    pass


def wait_for(what, probe, timeout=10.0, step=0.05):
    """Polls probe until it gives a true value, which is returned."""
    end = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > end:
            raise Failure("timed out waiting for " + what)
        time.sleep(step)


def run(*args, check=True, timeout=10):
    done = subprocess.run(args, capture_output=True, text=True, timeout=timeout)
    if check and done.returncode != 0:
        raise Failure("%s failed: %s" % (" ".join(args), done.stderr.strip()))
    return done.stdout


class Desktop:
    """Xvfb and openbox on a display of their own, for one scenario."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.procs = []
        read_fd, write_fd = os.pipe()
        # -noreset: a probe that connects and leaves must not reset the server.
        xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stderr=open(os.path.join(workdir, "xvfb.log"), "w"))
        os.close(write_fd)
        self.procs.append(xvfb)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            raise Failure("Xvfb gave no display number")
        os.environ["DISPLAY"] = ":" + number
        # No session bus of the desktop the tests run on: a program found
        # there would take our launches' files. A scenario that wants a bus
        # starts its own (desktop_bus.SessionBus).
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + os.path.join(workdir, "no-bus")
        wm = subprocess.Popen(["openbox", "--sm-disable"],
                              stdout=subprocess.DEVNULL,
                              stderr=open(os.path.join(workdir, "openbox.log"), "w"))
        self.procs.append(wm)
        # The window manager is ready once it names itself on the root window.
        wait_for("the window manager", lambda: "window id" in run(
            "xprop", "-root", "_NET_SUPPORTING_WM_CHECK", check=False))

    def close(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()


def windows(name_regex):
    out = run("xdotool", "search", "--onlyvisible", "--name", name_regex, check=False)
    return [int(w) for w in out.split()]


def active_window():
    out = run("xdotool", "getactivewindow", check=False).strip()
    return int(out) if out else None


def window_name(wid):
    return run("xdotool", "getwindowname", str(wid), check=False).rstrip("\n")


def processes_with_argument(argument):
    """Pids of the processes that have argument among their arguments."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                if os.fsencode(argument) in f.read().split(b"\0"):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def encoders_reading(source):
    """The running ffmpeg processes that read source."""
    found = []
    for pid in processes_with_argument(source):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                program = f.read().split(b"\0")[0]
        except OSError:
            continue
        if os.path.basename(program) == b"ffmpeg":
            found.append(pid)
    return found


def client_geometry(wid):
    """Absolute left, top, width, height of a window's client area."""
    info = run("xwininfo", "-id", str(wid))

    def field(name):
        return int(re.search(r"^\s*%s:\s*(-?\d+)" % re.escape(name), info, re.M).group(1))

    return (field("Absolute upper-left X"), field("Absolute upper-left Y"),
            field("Width"), field("Height"))


def frame_extents(wid):
    """Left, right, top, bottom of the frame that the window manager draws."""
    out = run("xprop", "-id", str(wid), "_NET_FRAME_EXTENTS", check=False)
    m = re.search(r"=\s*(\d+), (\d+), (\d+), (\d+)", out)
    return tuple(int(v) for v in m.groups()) if m else None


# The pauses after input give the program the time to handle it; what a test
# then checks is waited for on its own.
def key(*keys):
    run("xdotool", "key", "--clearmodifiers", *keys)
    time.sleep(0.06)


def type_text(text):
    run("xdotool", "type", "--delay", "8", "--", text, timeout=60)
    time.sleep(0.06)


def click(x, y, double=False):
    repeat = ["--repeat", "2", "--delay", "80"] if double else []
    run("xdotool", "mousemove", str(x), str(y), "sleep", "0.03", "click", *repeat, "1")
    time.sleep(0.12)


NOTHING_COPIED = "<nothing copied>"


def clipboard():
    return run("xclip", "-selection", "clipboard", "-o", check=False, timeout=5)


def copied_text(timeout=2.5):
    """Selects the whole text of the focused field and copies it. An empty field
    copies nothing, so it costs the whole timeout: a caller that knows the text is
    not empty gives a long one, which a loaded machine never reaches."""
    # A marker first, so that a copy that never happened cannot pass for one;
    # xclip stays behind to serve it until the program takes the clipboard.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=NOTHING_COPIED, text=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=5)
    key("ctrl+a", "ctrl+c")
    # The copy may still be on its way (slow on a loaded machine); an empty
    # field copies nothing at all and leaves the marker.
    end = time.monotonic() + timeout
    while True:
        text = clipboard()
        if text != NOTHING_COPIED:
            return text
        if time.monotonic() > end:
            return ""
        time.sleep(0.05)


def screenshot(path, wid="root"):
    run("import", "-window", str(wid), path, check=False, timeout=20)


def count_colour(path, colour, fuzz="6%"):
    out = run("convert", path, "-alpha", "off", "-fuzz", fuzz, "-fill", "black", "+opaque",
              colour, "-fill", "white", "-opaque", colour, "-colorspace", "Gray",
              "-format", "%[fx:round(mean*w*h)]", "info:")
    return int(out)


class Window:
    """A top-level window of the program, by its X id."""

    def __init__(self, wid):
        self.wid = wid
        # Where it was mapped: the program never moves its windows.
        self.placed = client_geometry(wid)

    def geometry(self):
        return client_geometry(self.wid)

    def at(self, x, y):
        """Screen point of client coordinates x, y."""
        return self.placed[0] + x, self.placed[1] + y

    def click(self, x, y, double=False):
        click(*self.at(x, y), double=double)

    def from_bottom_right(self, dx, dy):
        return self.placed[2] - dx, self.placed[3] - dy

    def click_close_box(self):
        """Clicks the close button at the right end of the title bar."""
        left, top, width, _ = self.geometry()
        ext = frame_extents(self.wid)
        if ext is None:
            raise Failure("the window has no frame")
        frame_left, frame_top = left - ext[0], top - ext[2]
        frame_width = width + ext[0] + ext[1]
        click(frame_left + frame_width - 11, frame_top + ext[2] // 2)

    def visible(self):
        return self.wid in windows(".")

    def activate(self):
        run("xdotool", "windowactivate", "--sync", str(self.wid), check=False)
        wait_for("window %d active" % self.wid, lambda: active_window() == self.wid, 5)


def wait_window(name_regex, timeout=10.0, pid_alive=None):
    def probe():
        if pid_alive is not None and not pid_alive():
            raise Failure("the program ended before a window '%s' showed" % name_regex)
        found = windows(name_regex)
        return found[0] if found else None

    wid = wait_for("a window '%s'" % name_regex, probe, timeout)
    # Give it the time to map, paint and take the focus.
    wait_for("window '%s' active" % name_regex, lambda: active_window() == wid, 5)
    time.sleep(0.15)
    return Window(wid)


def wait_gone(window, timeout=5.0):
    wait_for("window %d to go" % window.wid, lambda: not window.visible(), timeout)


class Program:
    """The shipped program, copied beside a recording stand-in for the encoder."""

    STAND_IN = """#!/bin/sh
# Records its arguments, NUL-separated, one call a line.
{ for a in "$@"; do printf '%s\\0' "$a"; done; printf '\\n'; } >>"$(dirname "$0")/encoder-calls"
"""

    PACED = """#!/bin/sh
# The real encoder, told to read its input at the input's own rate.
for a in "$@"; do
    shift
    [ "$a" = -i ] && [ -z "$paced" ] && { set -- "$@" -re; paced=1; }
    set -- "$@" "$a"
done
exec %s "$@"
"""

    def __init__(self, binary, folder, cwd, env=None, real_encoder=False, args=()):
        os.makedirs(folder, exist_ok=True)
        self.folder = folder
        self.path = os.path.join(folder, "vorlane")
        # A new file, not the old one rewritten: a supervisor of the last start,
        # a fork of the program, may still be running it.
        if os.path.lexists(self.path):
            os.remove(self.path)
        shutil.copy2(binary, self.path)
        encoder = os.path.join(folder, "ffmpeg")
        for name in ("ffmpeg", "ffprobe"):
            if os.path.lexists(os.path.join(folder, name)):
                os.remove(os.path.join(folder, name))
        if real_encoder == "paced":
            # The real ffmpeg reading its source no faster than it plays (-re), so
            # that a conversion of N seconds runs N seconds however fast or loaded
            # the machine: for scenarios that act while one runs.
            with open(encoder, "w") as f:
                f.write(self.PACED % shutil.which("ffmpeg"))
            os.chmod(encoder, 0o755)
            os.symlink(shutil.which("ffprobe"), os.path.join(folder, "ffprobe"))
        elif real_encoder:
            # The real ffmpeg and its ffprobe beside the program, as a user may place them.
            for name in ("ffmpeg", "ffprobe"):
                os.symlink(shutil.which(name), os.path.join(folder, name))
        else:
            with open(encoder, "w") as f:
                f.write(self.STAND_IN)
            os.chmod(encoder, 0o755)
        self.calls_file = os.path.join(folder, "encoder-calls")
        if os.path.exists(self.calls_file):
            os.remove(self.calls_file)
        self.log = open(os.path.join(folder, "program.log"), "w")
        self.proc = subprocess.Popen([self.path] + list(args), cwd=cwd, stdout=self.log,
                                     stderr=subprocess.STDOUT, env=dict(os.environ, **(env or {})))
        self.main = wait_window(r"^Vorlane :: 0\.1$", pid_alive=self.alive)

    def windows(self):
        """The program's visible top-level windows, popups included."""
        out = run("xdotool", "search", "--onlyvisible", "--pid", str(self.proc.pid), check=False)
        return [int(w) for w in out.split()]

    def alive(self):
        return self.proc.poll() is None

    def named_windows(self):
        """The program's visible windows by their titles."""
        return {wid: window_name(wid) for wid in self.windows()}

    def encoder_calls(self):
        if not os.path.exists(self.calls_file):
            return []
        with open(self.calls_file, "rb") as f:
            return [line.rstrip(b"\0").split(b"\0") for line in f.read().split(b"\n") if line]

    def wait_exit(self, timeout=10.0):
        wait_for("the program to end", lambda: not self.alive(), timeout)
        return self.proc.returncode

    def stop(self):
        if self.alive():
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
        self.log.close()
