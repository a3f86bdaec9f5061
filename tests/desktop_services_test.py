#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The shipped program against the desktop's real services, under a real
window manager: notifications through dunst, the file manager through its
D-Bus interface (a stand-in of ours), the controls through AT-SPI.

Usage: desktop_services_test.py PROGRAM WORKDIR SCENARIO

Each scenario starts its own X server, window manager and session bus, and
only the services it names. The download scenario runs in a network
namespace (root only; exit 77 otherwise), as in desktop_test.py.
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402
import desktop_bus as bus  # noqa: E402
import desktop_test as t  # noqa: E402

step, expect = t.step, t.expect
ACCESSIBLE = {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}
# Long enough to switch to another window before it ends (a few seconds).
LONG_SOURCE = (30, "1280x720")


class Services:
    """The bus of one scenario and what the scenario starts on it."""

    def __init__(self, workdir):
        self.workdir = workdir
        self.bus = bus.SessionBus(workdir)
        self.parts = []

    def notifications(self):
        server = bus.NotificationServer(self.bus, self.workdir)
        self.parts.append(server)
        return server

    def file_manager(self):
        manager = bus.FileManager(self.workdir)
        self.parts.append(manager)
        return manager

    def other_window(self):
        proc, window = bus.other_program_window()
        self.parts.append(proc)
        return window

    def close(self):
        for part in reversed(self.parts):
            if isinstance(part, subprocess.Popen):
                part.terminate()
                part.wait(5)
            else:
                part.close()
        self.bus.close()


def notify_calls_carry_the_desktop_entry(services, with_actions):
    """Each Notify call so far, oldest first, with or without the folder action."""
    calls = services.bus.notify_calls()
    expect("Notify calls on the bus", len(calls), len(with_actions))
    for call, with_action in zip(calls, with_actions):
        # app_name, replaces_id, app_icon come first.
        if not re.search(r'string "Vorlane"\s+uint32 0\s+string "vorlane"', call):
            raise d.Failure("a notification without the program's name and icon:\n" + call)
        if not re.search(r'string "desktop-entry"\s+variant\s+string "vorlane"', call):
            raise d.Failure("a notification without the desktop-entry hint:\n" + call)
        expect("the folder action offered", 'string "Ouvrir le dossier"' in call, with_action)


def scenario_notify_convert(s):
    """A conversion that ends, or fails, while another program's window is active
    leaves one notification, a done one with an action that shows the file; one that
    ends under our window, none."""
    server = s.services.notifications()
    manager = s.services.file_manager()
    first, second, third = (os.path.join(s.files, n) for n in ("clip.flv", "deux.flv",
                                                                "trois.flv"))
    t.make_source(first, *LONG_SOURCE)
    shutil.copy(first, second)
    # Twice as long: it must outlast the wait before its encoder is killed.
    t.make_source(third, 2 * LONG_SOURCE[0], LONG_SOURCE[1])
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    other = s.services.other_window()
    s.start(real_encoder=True)
    s.tab("Convertir")

    step("a conversion that ends while another program is active")
    t.convert(s, first, out + "/")
    other.activate()
    if (t.counts_now(s) or {"done": 0})["done"] > 0:
        raise d.Failure("the conversion ended before the other window was active")
    t.conversion_window(s, "done", 1, 120)
    expect("active window at the end", d.active_window(), other.wid)
    d.wait_for("a notification shown", lambda: server.count("displayed") == 1, 10)
    notify_calls_carry_the_desktop_entry(s.services, [True])

    step("its action shows the file in the file manager")
    d.run("dunstctl", "action", "0")
    d.wait_for("the file manager called", lambda: manager.calls(), 10)
    expect("file manager calls", manager.calls(), [["ShowItems", bus.file_uri(out + "/clip.mpg")]])
    server.close_all()
    expect("notifications", server.history(), [("Conversion terminée", "clip.mpg", "Vorlane")])

    step("a conversion that ends while the program's window is active")
    t.convert(s, second, out + "/")
    t.conversion_window(s, "done", 2, 120)
    expect("active window at the end", d.active_window(), s.main.wid)
    # The call would be on its way by now.
    time.sleep(1.5)
    expect("notifications shown", server.count("displayed"), 0)
    expect("notifications after the second", len(server.history()), 1)
    notify_calls_carry_the_desktop_entry(s.services, [True])

    step("a conversion that fails while another program is active")
    t.convert(s, third, out + "/")
    other.activate()
    encoder = d.wait_for("the encoder", lambda: d.encoders_reading(third), 30)
    # Qt's X11 plugin takes a focus that left as gone only after a short wait
    # (it might come back to another of its windows); the user has been away
    # for a moment before the encoder is killed.
    time.sleep(1.0)
    for pid in encoder:
        os.kill(pid, signal.SIGKILL)
    t.conversion_window(s, "failed", 1, 30)
    d.wait_for("a notification shown", lambda: server.count("displayed") == 1, 10)
    notify_calls_carry_the_desktop_entry(s.services, [True, False])
    server.close_all()
    expect("notifications", server.history(), [("Échec de la conversion", "trois.mpg", "Vorlane"),
                                               ("Conversion terminée", "clip.mpg", "Vorlane")])


def scenario_notify_batch(s):
    """Twenty files opened together that end while another program is active give
    one notification for them all, with the folder action where all went to one folder."""
    server = s.services.notifications()
    manager = s.services.file_manager()
    names = ["2009.%02d.%02d fête.flv" % (1 + i // 4, 1 + i) for i in range(20)]
    sources = [os.path.join(s.files, n) for n in names]
    seconds = 6
    t.make_source(sources[0], seconds, "320x240")
    for other_source in sources[1:]:
        shutil.copy(sources[0], other_source)
    other = s.services.other_window()
    # Paced, so that none can end before the other window is active.
    s.start(real_encoder="paced", env={"VORLANE_MAX_ENCODERS": "4"}, args=sources)
    other.activate()
    if (t.counts_now(s) or {"done": 0})["done"] > 0:
        raise d.Failure("a conversion ended before the other window was active")
    t.conversion_window(s, "done", len(names), 240)
    expect("active window at the end", d.active_window(), other.wid)
    d.wait_for("a notification shown", lambda: server.count("displayed") == 1, 10)
    # Any further one would be on its way by now.
    time.sleep(1.5)
    expect("notifications shown", server.count("displayed"), 1)
    notify_calls_carry_the_desktop_entry(s.services, [True])
    for name in names:
        if abs(t.duration(os.path.join(s.files, name[:-4] + ".mpg")) - seconds) > 0.2:
            raise d.Failure("%s is not whole" % name)
    step("its action shows the folder")
    d.run("dunstctl", "action", "0")
    d.wait_for("the file manager called", lambda: manager.calls(), 10)
    calls = manager.calls()
    expect("file manager calls", len(calls), 1)
    expect("the file shown", calls[0][1] in [bus.file_uri(os.path.join(s.files, n[:-4] + ".mpg"))
                                             for n in names], True)
    server.close_all()
    expect("notifications", server.history(),
           [("20 conversions terminées", os.path.basename(s.files), "Vorlane")])


BROKEN_ID = "brokenvid01"
BROKEN_LENGTH, BROKEN_PIECE, BROKEN_PAUSE = 200000, 1000, 0.1


class BreakingSite(t.Site):
    """The test site, where the video of BROKEN_ID stops after 3 s, short of
    its announced length."""

    def serve(self, conn, addr):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                more = conn.recv(65536)
                if not more:
                    return
                data += more
            method, target = data.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[:2]
            if addr == t.LOOKUP_ADDR and method == "HEAD" and "video_id=" in target:
                vid = target.split("video_id=", 1)[1]
                conn.sendall(("HTTP/1.1 303 See Other\r\nLocation: http://%s/v/%s.flv\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n"
                              % (t.VIDEO_HOST, vid)).encode())
            elif addr == t.VIDEO_ADDR and method == "GET":
                broken = BROKEN_ID in target
                length = BROKEN_LENGTH if broken else len(t.BODY)
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n" % length)
                if not broken:
                    conn.sendall(t.BODY)
                    return
                try:
                    for _ in range(30):
                        conn.sendall(b"x" * BROKEN_PIECE)
                        time.sleep(BROKEN_PAUSE)
                except OSError:
                    pass
            else:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")


def download(s, video_id, path):
    dialog = t.start_download(s, video_id)
    d.type_text(path)
    d.key("Return")
    d.wait_gone(dialog)


def scenario_notify_download(s):
    """A download that fails while another program's window is active leaves one
    notification; one that ends well under our window, none."""
    BreakingSite()
    server = s.services.notifications()
    other = s.services.other_window()
    s.start()
    s.tab("YouTube")

    step("a download that breaks off while another program is active")
    download(s, BROKEN_ID, os.path.join(s.files, "casse.flv"))
    other.activate()
    box = d.wait_for("the failure box", lambda: next(
        (wid for wid, title in s.program.named_windows().items() if title == "Vorlane"), None),
        20)
    d.wait_for("a notification shown", lambda: server.count("displayed") == 1, 10)
    notify_calls_carry_the_desktop_entry(s.services, [False])
    box = d.Window(box)
    box.activate()
    d.key("Return")
    d.wait_gone(box)

    step("a download that ends well while the program's window is active")
    s.main.activate()
    good = os.path.join(s.files, "bon.flv")
    download(s, t.VIDEO_ID, good)
    d.wait_for("the video in the file",
               lambda: os.path.exists(good) and open(good, "rb").read() == t.BODY, 10)
    d.wait_for("collapsed", lambda: s.main.geometry()[3] == 188, 10)
    time.sleep(1.5)
    expect("Notify calls", len(s.services.bus.notify_calls()), 1)
    server.close_all()
    expect("notifications", server.history(),
           [("Échec du téléchargement", "casse.flv", "Vorlane")])


XDG_OPEN = """#!/bin/sh
printf '%s\\n' "$*" >>"$(dirname "$0")/xdg-open-calls"
"""


def scenario_open_folder(s):
    """"Ouvrir le dossier" of a conversion that ended well reaches the file
    manager with the file's URI, or opens the folder where none answers; a failed
    conversion has no such button. No notification server: no error either."""
    manager = s.services.file_manager()
    tools = os.path.join(s.files, "bin")
    os.makedirs(tools)
    with open(os.path.join(tools, "xdg-open"), "w") as f:
        f.write(XDG_OPEN)
    os.chmod(os.path.join(tools, "xdg-open"), 0o755)
    opened = os.path.join(tools, "xdg-open-calls")
    # A name that its URI must encode.
    source = os.path.join(s.files, "mon clip #1.flv")
    t.make_source(source, 1, "160x120")
    with open(os.path.join(s.files, "notes.flv"), "w") as f:
        f.write("not a video\n")
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    s.start(real_encoder=True,
            env=dict(ACCESSIBLE, PATH=tools + os.pathsep + os.environ["PATH"]))
    app = bus.accessible_app(s.program.proc.pid)
    s.tab("Convertir")

    output = out + "/mon clip #1.mpg"
    t.convert(s, source, out + "/")
    ended = t.conversion_window(s, "done", 1, 60)
    d.screenshot(os.path.join(s.workdir, "ended.png"), ended.wid)
    window = d.wait_for("its accessible window",
                        lambda: bus.top_level(app, d.window_name(ended.wid)), 10)
    button = next((n for n in bus.accessible_nodes(window)
                   if n.getRoleName() == "push button" and n.name == "Ouvrir le dossier"), None)
    if button is None or not bus.showing(button):
        raise d.Failure("no button 'Ouvrir le dossier' shown at the end")

    step("the file manager answers")
    ended.activate()
    bus.click_accessible(button)
    d.wait_for("the file manager called", lambda: manager.calls(), 10)
    expect("file manager calls", manager.calls(), [["ShowItems", bus.file_uri(output)]])

    step("no file manager on the bus")
    manager.close()
    d.wait_for("the file manager gone",
               lambda: not s.services.bus.has_owner("org.freedesktop.FileManager1"), 5)
    bus.click_accessible(button)
    d.wait_for("the folder opened", lambda: os.path.exists(opened), 10)
    with open(opened) as f:
        expect("opened", f.read().splitlines(), [bus.file_uri(out)])
    expect("the program", s.program.alive(), True)

    step("a failed conversion")
    t.convert(s, os.path.join(s.files, "notes.flv"), out + "/")
    failed = t.conversion_window(s, "failed", 1, 30)
    window = d.wait_for("its accessible window",
                        lambda: bus.top_level(app, d.window_name(failed.wid)), 10)
    row = accessible_row(window, "notes.flv")
    expect("the failed row's state", row.description, "échec")
    shown = [n.name for n in bus.accessible_nodes(row)
             if n.getRoleName() == "push button" and bus.showing(n)]
    expect("buttons shown in a failed row", shown, [])


# The roles of controls that a user acts on or reads a value from.
NAMED_ROLES = {"push button", "toggle button", "radio button", "check box", "combo box",
               "text", "entry", "password text", "spin button", "slider", "image", "icon",
               "progress bar", "page tab"}


def named_controls(window):
    """(role, name, description) of every control in window; a control without a
    name that says something fails."""
    found = []
    for node in bus.accessible_nodes(window):
        role = node.getRoleName()
        if role not in NAMED_ROLES:
            continue
        # Punctuation alone ("...") tells a screen reader's user nothing.
        if not re.search(r"\w", node.name or ""):
            raise d.Failure("a %s named %r in %r" % (role, node.name, window.name))
        found.append((role, node.name, node.description))
    return found


def accessible_row(window, source_name):
    """The row of the conversion of source_name in the conversions' window."""
    for node in bus.accessible_nodes(window):
        if node.name == "Conversion de " + source_name:
            return node
    raise d.Failure("no row for %s" % source_name)


def labelled_by(node):
    import pyatspi
    for relation in node.getRelationSet():
        if relation.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            return [relation.getTarget(i).name for i in range(relation.getNTargets())]
    return []


def scenario_accessible_names(s):
    """Every control of the main window and of the conversions' window has a name
    in French that says something; the fields are labelled by their labels."""
    source = os.path.join(s.files, "clip.flv")
    t.make_source(source, 1, "160x120")
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    s.start(real_encoder=True, env=ACCESSIBLE)
    app = bus.accessible_app(s.program.proc.pid)

    step("the main window")
    main = bus.top_level(app, "Vorlane :: 0.1")
    controls = named_controls(main)
    names = {(role, name) for role, name, _ in controls}
    for want in [("push button", "Choisir le fichier à convertir"),
                 ("push button", "Choisir le dossier de destination"),
                 ("push button", "Convertir"), ("push button", "Télécharger"),
                 ("image", "Bobine de film"),
                 ("progress bar", "Progression du téléchargement")]:
        expect("%s %r" % want, want in names, True)
    described = {name for role, name, description in controls if description}
    for name in ("Choisir le fichier à convertir", "Choisir le dossier de destination"):
        expect("a description of " + name, name in described, True)
    fields = {node.name: labelled_by(node) for node in bus.accessible_nodes(main)
              if node.getRoleName() == "text"}
    expect("fields and their labels", fields, {
        "Fichier à convertir": ["Fichier à convertir (*.flv) :"],
        "Enregistrer sous": ["Enregistrer sous .."],
        "Adresse de la vidéo YouTube": ["Adresse de la vidéo YouTube"],
    })

    step("the conversions' window")
    s.tab("Convertir")
    t.convert(s, source, out + "/")
    ended = t.conversion_window(s, "done", 1, 60)
    window = d.wait_for("its accessible window",
                        lambda: bus.top_level(app, d.window_name(ended.wid)), 10)
    controls = named_controls(window)
    names = {(role, name) for role, name, _ in controls}
    for want in [("progress bar", "Progression de la conversion"),
                 ("text", "Fin de la conversion"), ("push button", "Ouvrir le dossier"),
                 ("push button", "Retirer les conversions finies")]:
        expect("%s %r" % want, want in names, True)
    expect("the row's state", accessible_row(window, "clip.flv").description, "terminée")
    bar = next(n for n in bus.accessible_nodes(window) if n.getRoleName() == "progress bar")
    value = bar.queryValue()
    expect("the bar's value at the end", value.currentValue, value.maximumValue)
    expect("the bar's maximum", value.maximumValue > 0, True)


SCENARIOS = {
    "notify_convert": (scenario_notify_convert, False),
    "notify_batch": (scenario_notify_batch, False),
    "notify_download": (scenario_notify_download, True),
    "open_folder": (scenario_open_folder, False),
    "accessible_names": (scenario_accessible_names, False),
}


def main():
    program, workdir, name = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    scenario, needs_site = SCENARIOS[name]
    workdir = os.path.abspath(os.path.join(workdir, name))
    if needs_site:
        if os.environ.get("VORLANE_DESKTOP_STAGE") != "net":
            shutil.rmtree(workdir, ignore_errors=True)
            os.makedirs(workdir)
            t.enter_namespace(workdir)
        t.inside_namespace(workdir)
    else:
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
    session = None
    try:
        session = t.Session(program, workdir)
        session.services = Services(workdir)
        scenario(session)
    except Exception:
        traceback.print_exc()
        if session is not None:
            shot = os.path.join(workdir, "failure.png")
            d.screenshot(shot)
            print("desktop_services_test: %s failed; the screen is in %s" % (name, shot))
        sys.exit(1)
    finally:
        if session is not None:
            if session.program is not None:
                session.program.stop()
            if getattr(session, "services", None) is not None:
                session.services.close()
            session.desktop.close()
    print("desktop_services_test: %s ok" % name)


if __name__ == "__main__":
    main()
