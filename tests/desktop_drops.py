#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Files dragged from outside onto the shipped program, and files named when it starts.

Usage: desktop_drops.py PROGRAM WORKDIR SCENARIO XDND_DROP

The drags come from XDND_DROP, a small X client of our own that speaks the
X drag-and-drop protocol as a file manager does; the rest is desktop_test.py's
desktop: Xvfb, openbox, real keys and clicks.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import desktop_bus as bus  # noqa: E402
import desktop_test as dt  # noqa: E402
from desktop_test import expect, step  # noqa: E402

XDND_DROP = None
REFUSED = 3
# Somewhere on the page shown, away from the fields.
DROP_POINT = dt.page_point(200, 140)


# Drags made so far: each one's source window gets a number of its own.
drops = 0


def drop(s, kind, data, at=DROP_POINT, rest=None):
    """Drags data onto the main window; True when it was taken, False when refused.
    rest: (point, ms), where the drag first rests and for how long."""
    x, y = s.main.at(*at)
    d.run("xdotool", "mousemove", str(x), str(y))
    global drops
    drops += 1
    resting = []
    if rest is not None:
        resting = [str(v) for v in s.main.at(*rest[0])] + [str(rest[1])]
    done = subprocess.run([XDND_DROP, str(s.main.wid), str(x), str(y), kind, data] + resting,
                            capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, XDND_SPARE=str(drops)))
    if done.returncode not in (0, REFUSED):
        raise d.Failure("xdnd_drop failed: " + done.stderr.strip())
    time.sleep(0.3)
    return done.returncode == 0


def taken(s, kind, data, tries=3, at=DROP_POINT):
    """A drop that must be taken: a refused one is tried again a little later (a refused
    drop changes nothing)."""
    for attempt in range(tries):
        if drop(s, kind, data, at):
            return True
        # Qt may still wait on the data of a drag whose source has gone (up to
        # its clipboard's 5 s), answering the next ones with a refusal meanwhile.
        if attempt + 1 < tries:
            time.sleep(3)
    return False


def uri_list(paths):
    return "".join(pathlib.Path(p).as_uri() + "\r\n" for p in paths)


def start(s, env=None, real_encoder=False, args=()):
    s.program = d.Program(s.binary, os.path.join(s.workdir, "prog"), s.files, env, real_encoder,
                          args)
    return s.program


def encoders(program):
    """The pids of the ffmpeg at work under the program, each below its supervisor."""
    processes = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        # The name is in parentheses and may hold spaces; the parent follows the state.
        name = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        processes[int(entry)] = (name, parent)
    return [pid for pid, (name, parent) in processes.items()
            if name == "ffmpeg" and processes.get(parent, ("", 0))[1] == program.proc.pid]


def scenario_drop_one(s):
    """One FLV file dropped on "Convertir" is as if chosen in the open dialog; text
    dropped on "YouTube" fills the address; every other drop is refused."""
    films = os.path.join(s.files, "mes vidéos")
    os.makedirs(films)
    source = os.path.join(films, "my.holiday.flv")
    notes = os.path.join(films, "notes.txt")
    for path in (source, notes):
        with open(path, "w") as f:
            f.write("x")
    start(s)
    s.tab("Convertir")
    step("a text file, refused")
    expect("drop of a text file", drop(s, "uri-list", uri_list([notes])), False)
    expect("source field after the refusal", s.field(dt.SOURCE_FIELD), "")
    step("the FLV file")
    expect("drop of the FLV file", taken(s, "uri-list", uri_list([source])), True)
    expect("source field", s.field(dt.SOURCE_FIELD), source)
    step("the open dialog proposes it")
    s.main.click(*dt.OPEN_AS)
    dialog = d.wait_window(dt.OPEN_TITLE)
    expect("name the dialog proposes", d.copied_text(), "my.holiday.flv")
    d.key("Escape")
    d.wait_gone(dialog)
    s.back_to_main("after the dialog")
    step("the output takes its name")
    os.makedirs(s.files + "/out")
    s.main.click(*dt.DEST_FIELD)
    d.type_text(s.files + "/out/")
    s.main.click(*dt.CONVERT)
    d.wait_for("the encoder's start", lambda: s.program.encoder_calls(), 5)
    call = s.program.encoder_calls()[-1]
    expect("source argument", call[call.index(b"-i") + 1], os.fsencode(source))
    expect("output argument", dt.final_output(call[-1]), os.fsencode(s.files + "/out/my.mpg"))

    address = "http://www.youtube.com/watch?v=%s" % dt.VIDEO_ID
    step("on the YouTube page: other files refused, text and addresses taken")
    s.tab("YouTube")
    expect("drop of a text file on YouTube", drop(s, "uri-list", uri_list([notes])), False)
    expect("address field after the refusal", s.field(dt.ADDRESS_FIELD), "")
    expect("drop of text", taken(s, "text", address + "\nsecond line"), True)
    expect("address field", s.field(dt.ADDRESS_FIELD), address)
    expect("drop of an address", taken(s, "uri-list", "http://example.org/watch?v=x\r\n"), True)
    expect("address field", s.field(dt.ADDRESS_FIELD), "http://example.org/watch?v=x")
    step("on the About page, what is neither a film nor an address")
    s.tab("About")
    expect("drop of a text file on About", drop(s, "uri-list", uri_list([notes])), False)
    expect("drop of plain words on About", drop(s, "text", "bonjour"), False)
    s.tab("Convertir")
    expect("source field at the end", s.field(dt.SOURCE_FIELD), source)


def scenario_drop_anywhere(s):
    """The fresh window, on "About", takes drops: films go to "Convertir", addresses to
    "YouTube", a file manager's plain text of paths is taken, a drag resting on a tab
    opens it."""
    names = ["premier.flv", "second.flv", "troisième film.flv"]
    sources = [os.path.join(s.files, n) for n in names]
    for path in sources:
        with open(path, "w") as f:
            f.write("x")
    start(s)
    step("two films dropped on the About page of the fresh window: both converted")
    expect("drop of two films on About", taken(s, "uri-list", uri_list(sources[:2])), True)
    d.wait_for("two starts", lambda: len(s.program.encoder_calls()) == 2, 10)
    expect("sources converted", sorted(c[c.index(b"-i") + 1] for c in s.program.encoder_calls()),
           sorted(os.fsencode(p) for p in sources[:2]))
    expect("source field: the last one, on the page shown", s.field(dt.SOURCE_FIELD),
           sources[1])
    step("an address dropped on Convertir lands in YouTube's field")
    address = "http://www.youtube.com/watch?v=%s" % dt.VIDEO_ID
    expect("drop of an address", taken(s, "uri-list", address + "\r\n"), True)
    expect("address field, on the page shown", s.field(dt.ADDRESS_FIELD), address)
    step("a file manager's plain text: a path, on the YouTube page")
    expect("drop of a path as text", taken(s, "text", sources[2] + "\n"), True)
    expect("source field, on the page shown", s.field(dt.SOURCE_FIELD), sources[2])
    step("plain text of URIs and a path, on About: one conversion each")
    s.tab("About")
    text = pathlib.Path(sources[0]).as_uri() + "\r\n" + sources[2] + "\r\n"
    expect("drop of URIs as text", taken(s, "text", text), True)
    d.wait_for("two more starts", lambda: len(s.program.encoder_calls()) == 4, 10)
    # The two encoders start side by side, in either order.
    expect("sources converted",
           sorted(c[c.index(b"-i") + 1] for c in s.program.encoder_calls()[2:]),
           sorted([os.fsencode(sources[0]), os.fsencode(sources[2])]))
    step("words resting on the YouTube tab, then dropped on its page")
    s.tab("About")
    # Without the rest the words are refused on About (drop_one). A loaded
    # machine may open the tab late: a longer rest then, from About again.
    for rest in (1500, 5000):
        s.tab("About")
        if drop(s, "text", "bonjour", rest=(dt.TABS["YouTube"], rest)):
            break
    else:
        raise d.Failure("words resting on the YouTube tab were refused on its page")
    expect("address field", s.field(dt.ADDRESS_FIELD), "bonjour")
    step("an address dropped on the Convertir tab itself")
    s.tab("Convertir")
    expect("drop on a tab", taken(s, "uri-list", "https://example.org/watch?v=y\r\n",
                                  at=dt.TABS["Convertir"]), True)
    expect("address field", s.field(dt.ADDRESS_FIELD), "https://example.org/watch?v=y")


def scenario_drop_three(s):
    """FLV files dropped at once: one conversion each into the destination, never
    more encoders at once than the limit, those beyond it waiting in their rows; the
    "Arrêter" of one of them answered "Oui" leaves it "arrêtée", and it never starts."""
    limit = 2
    names = ["un.flv", "deux.flv", "trois.flv", "quatre.flv"]
    sources = [os.path.join(s.files, n) for n in names]
    # Long enough that the third is seen waiting on a fast machine too.
    seconds = 30
    dt.make_source(sources[0], seconds, "1280x720")
    for other in sources[1:]:
        shutil.copy(sources[0], other)
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    # Paced: the first two still run while the others are looked at, on any machine.
    start(s, env={"VORLANE_MAX_ENCODERS": str(limit)}, real_encoder="paced")
    s.tab("Convertir")
    s.main.click(*dt.DEST_FIELD)
    d.type_text(out + "/")
    step("the drop")
    expect("drop of four files", taken(s, "uri-list", uri_list(sources)), True)
    window = dt.conversions_window(
        s, "two waiting", lambda counts, wid: counts["waiting"] == len(names) - limit, 10)
    step("the last one's Arrêter, answered Oui")
    # The rows' "Arrêter" take the focus in their order, the first one first.
    window.activate()
    d.key(*["Tab"] * (len(names) - 1), "space")
    box = d.wait_window("^Vorlane$", timeout=20)
    d.key("Tab", "space")  # from "Non" to "Oui"
    d.wait_gone(box)
    most = 0
    seen = set()

    def all_ended():
        nonlocal most
        running = encoders(s.program)
        most = max(most, len(running))
        seen.update(running)
        counts = dt.counts_now(s)
        if counts is None or counts["failed"] > 0:
            raise d.Failure("conversions' window: %r" % counts)
        return counts["done"] == 3
    d.wait_for("the three conversions to end", all_ended, 240, step=0.02)
    print("desktop_drops: at most %d encoders at once, %d in all" % (most, len(seen)))
    expect("encoders at once, at most", most, limit)
    expect("encoders in all", len(seen), 3)
    time.sleep(1)
    expect("encoders after the three", encoders(s.program), [])
    step("the stopped one's row says so")
    expect("counts at the end", dt.counts_now(s),
           {"running": 0, "waiting": 0, "done": 3, "failed": 0, "stopped": 1, "share": None})
    expect("output of the one closed", os.path.exists(os.path.join(out, "quatre.mpg")), False)
    for name in names[:3]:
        output = os.path.join(out, name[:-4] + ".mpg")
        if abs(dt.duration(output) - seconds) > 0.2:
            raise d.Failure("%s lasts %.2f s" % (output, dt.duration(output)))
    s.main.activate()
    expect("source field: the last file", s.field(dt.SOURCE_FIELD), sources[-1])


def work_area():
    """The desktop's work area: left, top, width, height."""
    out = d.run("xprop", "-root", "_NET_WORKAREA").split("=", 1)[1]
    return [int(n) for n in re.findall(r"\d+", out)[:4]]


def scenario_open_with_many(s):
    """Twenty files opened together at a scale factor of 2, their names alike up
    to the first dot: one window for them, whole inside the screen; never more
    encoders than the limit; each output whole under its source's whole name."""
    names = ["2009.%02d.%02d fête.flv" % (1 + i // 4, 1 + i) for i in range(20)]
    sources = [os.path.join(s.files, n) for n in names]
    seconds, limit = 4, 4
    dt.make_source(sources[0], seconds, "640x480")
    for other in sources[1:]:
        shutil.copy(sources[0], other)
    most = 0
    seen = set()

    def watch():
        nonlocal most
        running = encoders(s.program)
        most = max(most, len(running))
        seen.update(running)

    # Paced, so that no encoder starts and ends unseen while the window is looked at.
    start(s, env={"VORLANE_MAX_ENCODERS": str(limit), "QT_SCALE_FACTOR": "2"},
          real_encoder="paced", args=sources)
    window = dt.conversions_window(s, "all twenty", lambda counts, wid: watch() or sum(
        counts[k] for k in ("running", "waiting", "done", "failed", "stopped")) == len(names),
        20)
    step("inside the screen")
    left, top, width, height = window.geometry()
    ext = d.frame_extents(window.wid)
    area = work_area()
    outer = (left - ext[0], top - ext[2], left + width + ext[1], top + height + ext[3])
    inside = (outer[0] >= area[0] and outer[1] >= area[1] and outer[2] <= area[0] + area[2]
              and outer[3] <= area[1] + area[3])
    d.screenshot(os.path.join(s.workdir, "scaled.png"))
    expect("the window's frame %r inside the work area %r" % (outer, area), inside, True)

    def all_ended():
        watch()
        counts = dt.counts_now(s)
        if counts is None or counts["failed"] > 0:
            raise d.Failure("conversions' window: %r" % counts)
        return counts["done"] == len(names)
    d.wait_for("the twenty conversions to end", all_ended, 300, step=0.02)
    print("desktop_drops: at most %d encoders at once, %d in all" % (most, len(seen)))
    expect("encoders at once, at most", most, limit)
    expect("encoders in all", len(seen), len(names))
    expect("the program's windows", sorted(s.program.windows()),
           sorted([s.main.wid, window.wid]))
    expect("the title", d.window_name(window.wid),
           "Conversions" + dt.NBSP + ": 20 terminées — Vorlane")
    for name in names:
        output = os.path.join(s.files, name[:-4] + ".mpg")
        if abs(dt.duration(output) - seconds) > 0.2:
            raise d.Failure("%s lasts %.2f s" % (output, dt.duration(output)))


def scenario_open_with_files(s):
    """Files named on the command line are taken as a drop of them, on the Convertir page;
    without a session bus each launch runs alone."""
    for name in ("clip.flv", "-autre.flv"):
        with open(os.path.join(s.files, name), "w") as f:
            f.write("x")
    step("one file, named relative to the folder it starts in")
    start(s, args=["clip.flv"])
    expect("source field", s.field(dt.SOURCE_FIELD), os.path.join(s.files, "clip.flv"))
    s.main.click(*dt.CONVERT)
    d.wait_for("the encoder's start", lambda: s.program.encoder_calls(), 5)
    expect("output", dt.final_output(s.program.encoder_calls()[-1][-1]), b"clip.mpg")
    s.program.stop()
    step("two files after one of Qt's options and \"--\", one named like an option: "
         "one conversion each, beside its source")
    start(s, args=["-style", "fusion", "--", os.path.join(s.files, "clip.flv"), "-autre.flv"])
    d.wait_for("two starts", lambda: len(s.program.encoder_calls()) == 2, 10)
    outputs = sorted(dt.final_output(call[-1]) for call in s.program.encoder_calls())
    expect("outputs", outputs, [os.fsencode(os.path.join(s.files, n)) for n in
                                ("-autre.mpg", "clip.mpg")])
    expect("source field", s.field(dt.SOURCE_FIELD), os.path.join(s.files, "-autre.flv"))
    step("without a session bus, a second launch runs alone")
    other = subprocess.Popen([s.program.path, "clip.flv"], cwd=s.files,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        d.wait_for("a second main window", lambda: len(d.windows(dt.MAIN_TITLE)) == 2, 20)
    finally:
        other.terminate()
        other.wait(10)


BUS_NAME = "org.example.vorlane"


class ClientList:
    """Every top-level window that the window manager takes, as it takes it."""

    def __init__(self, workdir):
        self.path = os.path.join(workdir, "client-list")
        self.proc = subprocess.Popen(["xprop", "-root", "-spy", "_NET_CLIENT_LIST"],
                                     stdout=open(self.path, "w"), stderr=subprocess.DEVNULL)
        d.wait_for("the window list", lambda: self.ids() is not None, 10)

    def ids(self):
        with open(self.path) as f:
            lines = f.read().splitlines()
        if not lines:
            return None
        return {int(w, 16) for line in lines for w in re.findall(r"0x[0-9a-f]+", line)}

    def close(self):
        self.proc.terminate()
        self.proc.wait(5)


def launch_again(s, args, cwd):
    """Another launch of the installed program, as a file manager's "Open with" does;
    its exit status."""
    done = subprocess.run([s.program.path] + args, cwd=cwd, capture_output=True, text=True,
                          timeout=120)
    if done.stdout or done.stderr:
        print("the other launch said: %r %r" % (done.stdout, done.stderr))
    return done.returncode


def window_pid(wid):
    out = d.run("xprop", "-id", str(wid), "_NET_WM_PID", check=False)
    m = re.search(r"= (\d+)", out)
    return int(m.group(1)) if m else None


def scenario_open_with_running(s):
    """Later launches hand their files to the running program over the session bus and
    end at once, showing no window; one encoder limit for all; the same films opened
    again are not converted twice."""
    services = bus.SessionBus(s.workdir)
    windows = None
    try:
        names = ["alpha.flv", "beta.flv"]
        sources = [os.path.join(s.files, n) for n in names]
        # Long enough that the second films arrive while both are still read.
        seconds = 30
        dt.make_source(sources[0], seconds, "1280x720")
        shutil.copy(sources[0], sources[1])
        elsewhere = os.path.join(s.files, "ailleurs")
        os.makedirs(elsewhere)
        start(s, env={"VORLANE_MAX_ENCODERS": "1"}, real_encoder=True)
        d.wait_for("the program's name on the bus", lambda: services.has_owner(BUS_NAME), 10)
        first = s.program.proc.pid
        windows = ClientList(s.workdir)

        step("a bare launch brings the minimised window back")
        d.run("xdotool", "windowminimize", "--sync", str(s.main.wid))
        d.wait_for("the main window minimised", lambda: not s.main.visible(), 5)
        expect("bare launch's status", launch_again(s, [], elsewhere), 0)
        d.wait_for("the main window shown again", s.main.visible, 10)
        d.wait_for("the main window active", lambda: d.active_window() == s.main.wid, 10)

        step("the desktop's own call: Open with a file's URI")
        single = os.path.join(elsewhere, "seul film.flv")
        with open(single, "w") as f:
            f.write("x")
        d.run("gdbus", "call", "--session", "--dest", BUS_NAME, "--object-path",
              "/org/example/vorlane", "--method", "org.freedesktop.Application.Open",
              "['%s']" % pathlib.Path(single).as_uri(), "{}")
        d.wait_for("the source field", lambda: s.field(dt.SOURCE_FIELD) == single, 10, 0.5)

        step("two films opened with, named relative to the launch's folder")
        # Not the folder that the first one runs in.
        expect("launch's status", launch_again(s, ["../" + n for n in names], elsewhere), 0)
        outputs = [os.path.join(s.files, n[:-4] + ".mpg") for n in names]
        # It has not waited for the work it handed over.
        expect("outputs when the launch ended", [p for p in outputs if os.path.exists(p)], [])
        most, seen = 0, set()

        def watch():
            nonlocal most
            running = encoders(s.program)
            most = max(most, len(running))
            seen.update(running)
            return running
        d.wait_for("the first encoder", watch, 30, step=0.02)

        step("the same films opened again, spelled otherwise, while converted")
        expect("second launch's status", launch_again(s, names, s.files), 0)
        # Else this would be a new conversion of a finished film, which asks.
        expect("the first film still converted when they came", os.path.exists(outputs[0]),
               False)

        def ended():
            watch()
            return all(os.path.exists(p) for p in outputs) and not encoders(s.program)
        d.wait_for("both conversions to end", ended, 240, step=0.02)
        time.sleep(1)
        watch()
        print("desktop_drops: at most %d encoders at once, %d in all" % (most, len(seen)))
        expect("encoders at once, at most", most, 1)
        expect("encoders in all", len(seen), 2)
        for output in outputs:
            if abs(dt.duration(output) - seconds) > 0.2:
                raise d.Failure("%s lasts %.2f s" % (output, dt.duration(output)))
        expect("a box of the program", d.windows("^Vorlane$"), [])
        step("no launch but the first showed a window")
        # The first's windows stay; one of another launch would have gone with it.
        for wid in sorted(windows.ids()):
            expect("the process of window 0x%x" % wid, window_pid(wid), first)
        expect("processes of the program", d.processes_with_argument(s.program.path), [first])
    finally:
        if windows is not None:
            windows.close()
        s.close()
        services.close()


# Holds the program's name on the bus and serves nothing under it.
DEAF_OWNER = """
import dbus, dbus.mainloop.glib, dbus.service
from gi.repository import GLib
dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
name = dbus.service.BusName("%s", dbus.SessionBus())
print("ready", flush=True)
GLib.MainLoop().run()
""" % BUS_NAME


def scenario_open_with_deaf_owner(s):
    """A name holder that does not take the files: the launch says so and runs alone."""
    services = bus.SessionBus(s.workdir)
    owner = subprocess.Popen(["/usr/bin/python3", "-c", DEAF_OWNER], stdout=subprocess.PIPE,
                             text=True)
    try:
        expect("the name holder", owner.stdout.readline().strip(), "ready")
        with open(os.path.join(s.files, "clip.flv"), "w") as f:
            f.write("x")
        start(s, args=["clip.flv"])
        expect("source field", s.field(dt.SOURCE_FIELD), os.path.join(s.files, "clip.flv"))
        with open(s.program.log.name) as f:
            said = f.read()
        if "le programme déjà ouvert n’a pas répondu" not in said:
            raise d.Failure("the launch did not say why it runs alone: %r" % said)
    finally:
        s.close()
        owner.terminate()
        owner.wait(5)
        services.close()


def scenario_open_together(s):
    """Files opened together whose names share the part before the first dot are all
    converted whole, each beside its source, one of them an FLV without its ending; a
    name that another conversion takes gets " (2)"; a file that is no FLV is named in
    one box, and the others go on; a name of 250 bytes, which the hidden name must not
    push past the file system's limit, converts like the others."""
    films = os.path.join(s.files, "films")
    other = os.path.join(s.files, "autres")
    os.makedirs(films)
    os.makedirs(other)
    seconds = 3
    names = ["2009.01.05 anniversaire.flv", "2009.02.14 mariage.flv", "2009.03.01 fête"]
    long_name = "2009.long " + "a" * 236 + ".flv"
    sources = [os.path.join(films, n) for n in names] + [os.path.join(other, names[0]),
                                                         os.path.join(other, long_name)]
    dt.make_source(sources[0], seconds, "320x240")
    for copy in sources[1:]:
        shutil.copy(sources[0], copy)
    notes = os.path.join(films, "2009.notes.txt")
    with open(notes, "w") as f:
        f.write("pas une vidéo\n")
    # The one in the other folder, with no destination, goes beside its source: no clash.
    # The box comes up with the window and takes the focus that start() waits for.
    program = d.Program.__new__(d.Program)
    s.program = program
    try:
        program.__init__(s.binary, os.path.join(s.workdir, "prog"), s.files, None, True,
                         sources[:3] + [notes] + sources[3:])
    except d.Failure:
        if not program.alive():
            raise
    step("one box names the file that is no FLV")
    box = d.wait_window("^Vorlane$", timeout=20)
    # Its words are checked in drops_test; here, that it is one box and that the rest go on.
    d.key("Return")
    d.wait_gone(box)
    expect("boxes after the one", d.windows("^Vorlane$"), [])
    step("every FLV converted whole")
    wanted = [os.path.join(films, "2009.01.05 anniversaire.mpg"),
              os.path.join(films, "2009.02.14 mariage.mpg"),
              os.path.join(films, "2009.03.01 fête.mpg"),
              os.path.join(other, "2009.01.05 anniversaire.mpg"),
              os.path.join(other, long_name[:-4] + ".mpg")]

    def all_ended():
        counts = dt.counts_now(s)
        if counts is not None and counts["failed"] + counts["stopped"] > 0:
            raise d.Failure("conversions' window: %r" % counts)
        return counts is not None and counts["done"] == len(wanted)
    d.wait_for("the conversions to end", all_ended, 240, step=0.05)
    dt.conversions_window(s, "all done", lambda counts, wid: counts["done"] == len(wanted), 5)
    for output in wanted:
        if abs(dt.duration(output) - seconds) > 0.2:
            raise d.Failure("%s lasts %.2f s" % (output, dt.duration(output)))
    expect("files beside the sources", sorted(os.listdir(films)),
           sorted(names + ["2009.notes.txt"] + [os.path.basename(w) for w in wanted[:3]]))
    expect("hidden files left", [dt.part_file(f) for f in (films, other)], [None, None])


dt.SCENARIOS.update({
    "drop_one": (scenario_drop_one, False),
    "drop_three": (scenario_drop_three, False),
    "open_with_files": (scenario_open_with_files, False),
    "drop_anywhere": (scenario_drop_anywhere, False),
    "open_with_running": (scenario_open_with_running, False),
    "open_with_deaf_owner": (scenario_open_with_deaf_owner, False),
    "open_with_many": (scenario_open_with_many, False),
    "open_together": (scenario_open_together, False),
})

if __name__ == "__main__":
    XDND_DROP = os.path.abspath(sys.argv.pop(4))
    dt.main()
