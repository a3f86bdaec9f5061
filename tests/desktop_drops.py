#!/usr/bin/python3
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
import desktop_test as dt  # noqa: E402
from desktop_test import expect, step  # noqa: E402

XDND_DROP = None
REFUSED = 3
# Somewhere on the page shown, away from the fields.
DROP_POINT = dt.page_point(200, 140)
WAITING_TITLE = re.compile(r"^En attente — Conversion de (.*) — Vorlane$")


# Drags made so far: each one's source window gets a number of its own.
drops = 0


def drop(s, kind, data):
    """Drags data onto the main window; True when it was taken, False when refused."""
    x, y = s.main.at(*DROP_POINT)
    d.run("xdotool", "mousemove", str(x), str(y))
    global drops
    drops += 1
    done = subprocess.run([XDND_DROP, str(s.main.wid), str(x), str(y), kind, data],
                            capture_output=True, text=True, timeout=30,
                            env=dict(os.environ, XDND_SPARE=str(drops)))
    if done.returncode not in (0, REFUSED):
        raise d.Failure("xdnd_drop failed: " + done.stderr.strip())
    time.sleep(0.3)
    return done.returncode == 0


def taken(s, kind, data, tries=3):
    """A drop that must be taken: a refused one is tried again a little later (a refused
    drop changes nothing)."""
    for attempt in range(tries):
        if drop(s, kind, data):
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
    step("on the YouTube page: files refused, text and addresses taken")
    s.tab("YouTube")
    expect("drop of an FLV file on YouTube", drop(s, "uri-list", uri_list([source])), False)
    expect("address field after the refusal", s.field(dt.ADDRESS_FIELD), "")
    expect("drop of text", taken(s, "text", address + "\nsecond line"), True)
    expect("address field", s.field(dt.ADDRESS_FIELD), address)
    expect("drop of an address", taken(s, "uri-list", "http://example.org/watch?v=x\r\n"), True)
    expect("address field", s.field(dt.ADDRESS_FIELD), "http://example.org/watch?v=x")
    step("on the About page, nothing")
    s.tab("About")
    expect("drop of an FLV file on About", drop(s, "uri-list", uri_list([source])), False)
    expect("drop of text on About", drop(s, "text", address), False)
    s.tab("Convertir")
    expect("source field at the end", s.field(dt.SOURCE_FIELD), source)


def scenario_drop_three(s):
    """FLV files dropped at once: one conversion each into the destination, never
    more encoders at once than the limit, those beyond it waiting in their windows;
    one of them closed with "Oui" says "Arrêtée" and never starts."""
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
    start(s, env={"VORLANE_MAX_ENCODERS": str(limit)}, real_encoder=True)
    s.tab("Convertir")
    s.main.click(*dt.DEST_FIELD)
    d.type_text(out + "/")
    step("the drop")
    expect("drop of four files", taken(s, "uri-list", uri_list(sources)), True)
    dt.conversion_window(s, WAITING_TITLE, "trois.flv", 10)
    step("the last one's window closed, answered Oui")
    dropped = dt.conversion_window(s, WAITING_TITLE, "quatre.flv", 10)
    dropped.click_close_box()
    box = d.wait_window("^Vorlane$", timeout=5)
    d.key("Tab", "space")  # from "Non" to "Oui"
    d.wait_gone(box)
    most = 0
    seen = set()

    def all_ended():
        nonlocal most
        running = encoders(s.program)
        most = max(most, len(running))
        seen.update(running)
        ended = [t for t in s.program.named_windows().values() if dt.ENDED_TITLE.match(t)]
        failed = [t for t in s.program.named_windows().values() if dt.FAILED_TITLE.match(t)]
        if failed:
            raise d.Failure("failed: %r" % failed)
        return len(ended) == 3
    d.wait_for("the three conversions to end", all_ended, 240, step=0.02)
    print("desktop_drops: at most %d encoders at once, %d in all" % (most, len(seen)))
    expect("encoders at once, at most", most, limit)
    expect("encoders in all", len(seen), 3)
    time.sleep(1)
    expect("encoders after the three", encoders(s.program), [])
    step("the stopped one's window says so, and then closes without a question")
    dt.conversion_window(s, dt.STOPPED_TITLE, "quatre.flv", 10)
    dropped.click_close_box()
    d.wait_gone(dropped)
    expect("output of the one closed", os.path.exists(os.path.join(out, "quatre.mpg")), False)
    for name in names[:3]:
        output = os.path.join(out, name[:-4] + ".mpg")
        if abs(dt.duration(output) - seconds) > 0.2:
            raise d.Failure("%s lasts %.2f s" % (output, dt.duration(output)))
    s.main.activate()
    expect("source field: the last file", s.field(dt.SOURCE_FIELD), sources[-1])


def scenario_open_with_files(s):
    """Files named on the command line are taken as a drop of them, on the Convertir page."""
    for name in ("clip.flv", "autre.flv"):
        with open(os.path.join(s.files, name), "w") as f:
            f.write("x")
    step("one file, named relative to the folder it starts in")
    start(s, args=["clip.flv"])
    expect("source field", s.field(dt.SOURCE_FIELD), os.path.join(s.files, "clip.flv"))
    s.main.click(*dt.CONVERT)
    d.wait_for("the encoder's start", lambda: s.program.encoder_calls(), 5)
    expect("output", dt.final_output(s.program.encoder_calls()[-1][-1]), b"clip.mpg")
    s.program.stop()
    step("two files and an option Qt does not know: one conversion each, beside its source")
    start(s, args=["--unknown", os.path.join(s.files, "clip.flv"), "autre.flv"])
    d.wait_for("two starts", lambda: len(s.program.encoder_calls()) == 2, 10)
    outputs = sorted(dt.final_output(call[-1]) for call in s.program.encoder_calls())
    expect("outputs", outputs, [os.fsencode(os.path.join(s.files, n)) for n in
                                ("autre.mpg", "clip.mpg")])
    expect("source field", s.field(dt.SOURCE_FIELD), os.path.join(s.files, "autre.flv"))


def scenario_open_together(s):
    """Files opened together whose names share the part before the first dot are all
    converted whole, each beside its source, one of them an FLV without its ending; a
    name that another conversion takes gets " (2)"; a file that is no FLV is named in
    one box, and the others go on."""
    films = os.path.join(s.files, "films")
    other = os.path.join(s.files, "autres")
    os.makedirs(films)
    os.makedirs(other)
    seconds = 3
    names = ["2009.01.05 anniversaire.flv", "2009.02.14 mariage.flv", "2009.03.01 fête"]
    sources = [os.path.join(films, n) for n in names] + [os.path.join(other, names[0])]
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
                         sources[:3] + [notes, sources[3]])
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
              os.path.join(other, "2009.01.05 anniversaire.mpg")]

    def all_ended():
        titles = s.program.named_windows().values()
        failed = [t for t in titles if dt.FAILED_TITLE.match(t)]
        if failed:
            raise d.Failure("failed: %r" % failed)
        return len([t for t in titles if dt.ENDED_TITLE.match(t)]) == len(wanted)
    d.wait_for("the conversions to end", all_ended, 240, step=0.05)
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
    "open_together": (scenario_open_together, False),
})

if __name__ == "__main__":
    XDND_DROP = os.path.abspath(sys.argv.pop(4))
    dt.main()
