#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""The shipped program driven as a person drives it, under a real window manager.

Usage: desktop_test.py PROGRAM WORKDIR SCENARIO

Each scenario starts its own X server and window manager and the program
copied into WORKDIR/SCENARIO/prog beside a recording stand-in for the encoder,
or, for the conversion scenarios, beside the real ffmpeg and ffprobe;
on a failure the screen is kept as WORKDIR/SCENARIO/failure.png. The download
scenarios run inside a network namespace whose hosts file sends the video
site's host to a small site on loopback (root only; exit 77 otherwise).
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import traceback

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import desktop as d  # noqa: E402

# Client coordinates of the window's parts at the designed font (the layout's
# scale is 1): the pages' origin below the tab row, the tabs' centres.
PAGE_X, PAGE_Y = 10, 34
TABS = {"Convertir": (47, 21), "YouTube": (124, 21), "About": (191, 21)}
GROUP_Y = 12  # GroupBox1 on the download page


def page_point(x, y):
    return PAGE_X + x, PAGE_Y + y


SOURCE_FIELD = page_point(8 + 130, 16 + 11)
DEST_FIELD = page_point(8 + 130, 64 + 11)
OPEN_AS = page_point(275 + 20, 16 + 10)
SAVE_AS = page_point(275 + 20, 64 + 10)
CONVERT = page_point(160 + 76, 96 + 24)
ADDRESS_FIELD = page_point(8 + 140, GROUP_Y + 40 + 11)
DOWNLOAD = page_point(72 + 76, GROUP_Y + 96 + 12)

# The file dialogs, in client coordinates of the dialog: the accept and the
# cancel button from its bottom-right corner, the first row of the file list
# and the height of a row.
ACCEPT_FROM_BOTTOM_RIGHT = (52, 54)
CANCEL_FROM_BOTTOM_RIGHT = (52, 24)
FIRST_ROW, ROW_HEIGHT = (160, 70), 18

OPEN_TITLE = "^Selectionner un fichier FLV à convertir$"
FOLDER_TITLE = "^Selectionnez un dossier$"
SAVE_TITLE = "^Save As$"
MAIN_TITLE = r"^Vorlane :: 0\.1$"
VIDEO_ID = "QjA5faZF1A8"
SLOW_ID = "slowvideo01"
CRAWL_ID = "crawlvideo1"


START = time.monotonic()


def step(what):
    """Says what comes next, so that a failure's log shows where it was."""
    print("%6.1f s  %s" % (time.monotonic() - START, what), flush=True)


def expect(what, got, want):
    if got != want:
        raise d.Failure("%s: got %r, want %r" % (what, got, want))


class Session:
    """One scenario: its folders, desktop and program."""

    def __init__(self, program, workdir):
        self.binary = program
        self.workdir = workdir
        self.files = os.path.join(workdir, "files")
        os.makedirs(self.files, exist_ok=True)
        self.desktop = d.Desktop(workdir)
        self.program = None

    def start(self, env=None, real_encoder=False, args=()):
        self.program = d.Program(self.binary, os.path.join(self.workdir, "prog"), self.files, env,
                                 real_encoder, args)
        return self.program

    @property
    def main(self):
        return self.program.main

    def back_to_main(self, what=""):
        d.wait_for("the main window active", lambda: d.active_window() == self.main.wid, 5)
        time.sleep(0.2)
        # Nothing of a closed dialog stays on screen.
        expect(what + ": the program's windows", self.program.windows(), [self.main.wid])

    def tab(self, name):
        self.main.click(*TABS[name])
        time.sleep(0.2)

    def field(self, point, filled=False):
        """The text of the field at point, copied by a person's keys; filled: the
        caller knows it is not empty, so a slow copy is waited for."""
        self.main.click(*point)
        return d.copied_text(timeout=30 if filled else 2.5)

    def close(self):
        if self.program is not None:
            self.program.stop()
        self.desktop.close()


# How a file dialog is left, and what each way types or clicks. Each takes the
# session, the dialog window and a name to type (a row for the double-click),
# and says whether the dialog accepts. The completion list shows as a third
# window of the program, beside the main window and the dialog.
def leave_enter_typed(s, dialog, name):
    d.type_text(name)
    d.key("Return")
    return True


def leave_enter_from_list(s, dialog, name):
    # Type the start of the name, so that the completion list shows it, pick
    # it with the arrow key and confirm.
    d.type_text(name[:-2])
    d.wait_for("the completion list", lambda: len(s.program.windows()) >= 3, 3)
    d.key("Down")
    d.key("Return")
    return True


def leave_enter_on_start_of_name(s, dialog, name):
    # The start of an existing name typed, its completion list showing, and
    # Enter: the typed text is taken as it stands.
    d.type_text(name)
    d.wait_for("the completion list", lambda: len(s.program.windows()) >= 3, 3)
    d.key("Return")
    return True


def leave_enter_with_list_showing(s, dialog, name):
    # The whole name typed, its completion list still showing, and Enter.
    d.type_text(name)
    d.wait_for("the completion list", lambda: len(s.program.windows()) >= 3, 3)
    d.key("Return")
    return True


def leave_double_click(s, dialog, row):
    # On a loaded machine the two clicks may reach the server further apart
    # than a double-click allows, and then they only select the row: a person
    # would double-click again.
    x, y = FIRST_ROW
    for _ in range(3):
        dialog.click(x, y + row * ROW_HEIGHT, double=True)
        try:
            d.wait_for("the double-click taken", lambda: not dialog.visible(), 3)
            break
        except d.Failure:
            pass
    return True


def leave_button(s, dialog, name):
    d.type_text(name)
    dialog.click(*dialog.from_bottom_right(*ACCEPT_FROM_BOTTOM_RIGHT))
    return True


def leave_row_and_button(s, dialog, row):
    x, y = FIRST_ROW
    dialog.click(x, y + row * ROW_HEIGHT)
    dialog.click(*dialog.from_bottom_right(*ACCEPT_FROM_BOTTOM_RIGHT))
    return True


def leave_escape(s, dialog, name):
    d.type_text(name)
    time.sleep(0.2)
    if len(s.program.windows()) >= 3:
        # With the completion list showing, the first Escape closes the list only.
        d.key("Escape")
        d.wait_for("the list to close", lambda: len(s.program.windows()) == 2, 3)
        expect("dialog after Escape on its list", dialog.visible(), True)
    d.key("Escape")
    return False


def leave_cancel(s, dialog, name):
    d.type_text(name)
    dialog.click(*dialog.from_bottom_right(*CANCEL_FROM_BOTTOM_RIGHT))
    return False


def leave_close_box(s, dialog, name):
    d.type_text(name)
    dialog.click_close_box()
    return False


# --- Scenarios ---------------------------------------------------------------

def scenario_open_dialog(s):
    """Every way out of the open dialog, three times each, leaves it ready."""
    names = ["clipone.flv", "clipdeux.flv", "autre.flv", "dernier.flv"]
    for n in names:
        with open(os.path.join(s.files, n), "w") as f:
            f.write("x")
    s.start()
    s.tab("Convertir")
    field = ""
    remembered = "lol"
    # Rows of the list, by name order.
    rows = sorted(names)
    ways = [
        ("Enter, a new name", leave_enter_typed, lambda i: "nouveau%d.flv" % i),
        ("Enter, picked from the list", leave_enter_from_list, lambda i: names[i % 2]),
        ("Enter, list showing", leave_enter_with_list_showing, lambda i: names[(i + 1) % 2]),
        ("Enter on the start of a name", leave_enter_on_start_of_name, lambda i: "clip"),
        ("double-click", leave_double_click, lambda i: i),
        ("Open button", leave_button, lambda i: "bouton%d.flv" % i),
        ("Escape", leave_escape, lambda i: "rien.flv"),
        ("Cancel button", leave_cancel, lambda i: "rien.flv"),
        ("close box", leave_close_box, lambda i: "rien.flv"),
    ]
    for label, leave, arg in ways:
        for i in range(3):
            what = "%s #%d" % (label, i + 1)
            step(what)
            s.main.click(*OPEN_AS)
            dialog = d.wait_window(OPEN_TITLE)
            # The name field has the focus and proposes the remembered name.
            expect(what + ": proposed name", d.copied_text(), os.path.basename(remembered))
            a = arg(i)
            if leave is leave_double_click:
                chosen = rows[a]
            else:
                chosen = a
            accepted = leave(s, dialog, a)
            d.wait_gone(dialog)
            s.back_to_main(what)
            if accepted:
                field = os.path.join(s.files, chosen)
                remembered = field
            expect(what + ": source field", s.field(SOURCE_FIELD, bool(field)), field)
    # The base name of the last choice reaches the encoder.
    s.main.click(*CONVERT)
    d.wait_for("the encoder's start", lambda: s.program.encoder_calls(), 5)
    call = s.program.encoder_calls()[-1][-9:]  # the nine pieces, after the report options
    expect("encoder's source", call[1].decode(), field)
    # It writes a hidden name beside the output; the stand-in writes nothing,
    # and an empty file does not take the output's name.
    base = os.path.basename(field).split(".")[0]
    if not re.match(r"^\.%s\.[a-z0-9]{6}\.part\.mpg$" % re.escape(base), call[-1].decode()):
        raise d.Failure("encoder's output: %r" % call[-1])
    written = os.path.join(s.files, call[-1].decode())
    d.wait_for("the hidden file gone", lambda: not os.path.exists(written), 5)


def scenario_folder_chooser(s):
    """Every way out of the folder chooser, three times each."""
    prog = os.path.join(s.workdir, "prog")
    folders = ["sortie", "sortiebis", "videos"]
    for f in folders:
        os.makedirs(os.path.join(prog, f), exist_ok=True)
    s.start()
    s.tab("Convertir")
    field = ""
    # The list shows the program's folder: its subfolders by name order.
    ways = [
        ("Enter, a typed folder", leave_enter_typed, lambda i: folders[i]),
        ("Enter, picked from the list", leave_enter_from_list, lambda i: folders[i % 2]),
        ("Enter, list showing", leave_enter_with_list_showing, lambda i: folders[(i + 1) % 2]),
        ("double-click then Choose", None, lambda i: i),
        ("a folder clicked, then Choose", leave_row_and_button, lambda i: 2 - i),
        ("Escape, the list showing", leave_escape, lambda i: "videos"),
        ("Cancel button", leave_cancel, lambda i: "rien"),
        ("close box", leave_close_box, lambda i: "rien"),
    ]
    for label, leave, arg in ways:
        for i in range(3):
            what = "%s #%d" % (label, i + 1)
            step(what)
            s.main.click(*SAVE_AS)
            dialog = d.wait_window(FOLDER_TITLE)
            # It always starts in the program's folder, with no name typed.
            expect(what + ": proposed name", d.copied_text(), "")
            a = arg(i)
            if leave is None:
                # A double-click opens the folder; "Choose" then takes it.
                chosen = folders[a]
                x, y = FIRST_ROW
                dialog.click(x, y + a * ROW_HEIGHT, double=True)
                time.sleep(0.3)
                accepted = leave_button(s, dialog, "")
            else:
                chosen = folders[a] if leave is leave_row_and_button else a
                accepted = leave(s, dialog, a)
            d.wait_gone(dialog)
            s.back_to_main(what)
            if accepted:
                field = os.path.join(prog, chosen) + "/"
            expect(what + ": destination field", s.field(DEST_FIELD, bool(field)), field)


def scenario_tab_order(s):
    """Tab and Shift+Tab in the designed order; the codec by arrow keys."""
    s.start()
    s.tab("Convertir")
    s.main.click(*SOURCE_FIELD)
    d.type_text("a")
    d.key("Tab")  # destination
    d.type_text("b")
    d.key("Tab")  # the checked codec, MPEG 2
    d.key("Up")  # MPEG 1
    d.key("Tab")  # the tab row
    d.key("Tab")  # back to the source field, its text selected
    d.type_text("c")
    d.key("shift+Tab")  # the tab row
    d.key("shift+Tab")  # the codec
    d.key("shift+Tab")  # destination, its text selected
    d.type_text("d")
    d.key("Tab")  # the codec again
    d.key("Down")  # MPEG 2
    d.key("Down")  # AVI
    s.main.click(*CONVERT)
    d.wait_for("the encoder's start", lambda: s.program.encoder_calls(), 5)
    # The nine pieces come after the report options; ffprobe cannot read "c",
    # so the sound is encoded. No file was chosen: the typed source names the output.
    call = s.program.encoder_calls()[-1][-9:]
    expect("encoder call", call[:-1],
           [b"-i", b"c", b"-vcodec", b"rawvideo", b"-acodec", b"pcm_s16le", b"-b:v", b"600k"])
    # The output dc.avi is written under a hidden name first.
    if not re.match(rb"^\.dc\.[a-z0-9]{6}\.part\.avi$", call[-1]):
        raise d.Failure("encoder's output: %r" % call[-1])
    # The focus stays on the codec through the click: each arrow key moves
    # the choice to the neighbour in the group's order, wrapping at the ends.
    for arrow, codec in [("Left", b"mpeg2video"), ("Up", b"mpeg1video"), ("Up", b"rawvideo"),
                         ("Down", b"mpeg1video"), ("Right", b"mpeg2video")]:
        step("codec by " + arrow)
        calls = len(s.program.encoder_calls())
        d.key(arrow)
        s.main.click(*CONVERT)
        d.wait_for("the encoder's start", lambda: len(s.program.encoder_calls()) > calls, 5)
        expect("codec after " + arrow, s.program.encoder_calls()[-1][-9:][3], codec)

    # The download page: the address field and the tab row, both ways.
    s.tab("YouTube")
    s.main.click(*ADDRESS_FIELD)
    d.type_text("x")
    d.key("Tab")  # the tab row
    d.key("Tab")  # the address, selected
    d.type_text("y")
    d.key("shift+Tab")  # the tab row
    d.key("shift+Tab")  # the address
    d.type_text("z")
    expect("address field", s.field(ADDRESS_FIELD), "z")
    # With the tab row focused, the arrow keys turn the pages.
    d.key("shift+Tab")
    d.key("Right")
    time.sleep(0.3)
    shot = os.path.join(s.workdir, "about.png")
    d.screenshot(shot, s.main.wid)
    if d.count_colour(shot, "rgb(250,200,120)") < 100:
        raise d.Failure("Right on the focused tab row did not bring the About page")


def scenario_message_box(s):
    """The bad-address box closes with Enter and with Escape; the button works on."""
    s.start()
    s.tab("YouTube")
    texts = [("", "empty"), ("http://www.youtube.com/watch?v=court", "too short")]
    for address, label in texts:
        if address:
            s.main.click(*ADDRESS_FIELD)
            d.type_text(address)
        for close_key in ("Return", "Escape", "Return"):
            what = "%s address, closed by %s" % (label, close_key)
            step(what)
            s.main.click(*DOWNLOAD)
            box = d.wait_window("^Vorlane$", timeout=5)
            d.key(close_key)
            d.wait_gone(box)
            s.back_to_main(what)
        # After the boxes, the field still holds what was typed.
        expect(label + ": address field", s.field(ADDRESS_FIELD), address)


def scenario_close(s):
    """The window manager's close button ends the program."""
    s.start()
    s.main.click_close_box()
    expect("exit status", s.program.wait_exit(), 0)
    s.start()
    s.tab("Convertir")
    s.main.click_close_box()
    expect("exit status from the Convertir page", s.program.wait_exit(), 0)


def scenario_geometry(s):
    """Under the window manager: the outer corner at 198, 118, client 341 x 188."""
    s.start()
    left, top, width, height = s.main.geometry()
    ext = d.frame_extents(s.main.wid)
    if ext is None:
        raise d.Failure("the window manager drew no frame")
    expect("outer corner", (left - ext[0], top - ext[2]), (198, 118))
    expect("client size", (width, height), (341, 188))


def scenario_french_desktop(s):
    """On a French desktop the toolkit's own dialog texts are French."""
    s.start({"LANG": "fr_FR.UTF-8", "LC_ALL": "fr_FR.UTF-8", "LANGUAGE": ""})
    s.tab("YouTube")
    s.main.click(*ADDRESS_FIELD)
    d.type_text("http://www.youtube.com/watch?v=" + VIDEO_ID)
    s.main.click(*DOWNLOAD)
    # Cancelled: nothing is sent, so no site is needed.
    dialog = d.wait_window("^Enregistrer sous$")
    d.key("Escape")
    d.wait_gone(dialog)
    s.back_to_main("French save dialog")


# --- Download scenarios, in a network namespace -------------------------------

LOOKUP_ADDR, VIDEO_ADDR = "127.0.0.1", "127.0.0.2"
VIDEO_HOST = "videos.example.org"
BODY = bytes((i * 7 + 3) & 0xFF for i in range(50000))
# Sent at 10 KB/s: half a minute for the whole.
SLOW_BODY = bytes((i * 13 + i // 251) & 0xFF for i in range(300000))
SLOW_PIECE, SLOW_PAUSE = 1000, 0.1
# Sent at 1 KiB/s: a minute for the whole, and no 32 KiB block for half of it.
CRAWL_BODY = bytes((i * 11 + i // 307) & 0xFF for i in range(60000))
CRAWL_PIECE, CRAWL_PAUSE = 100, 0.1


class Site:
    """The video site on port 80 of two loopback addresses. The lookup of
    SLOW_ID leads to SLOW_BODY, sent at 10 KB/s."""

    def __init__(self):
        self.requests = []
        self.lock = threading.Lock()
        self.crawls = []  # (when its body began, when the client went) for each CRAWL_ID body
        for addr in (LOOKUP_ADDR, VIDEO_ADDR):
            server = socket.socket()
            server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            server.bind((addr, 80))
            server.listen(8)
            threading.Thread(target=self.accept, args=(server, addr), daemon=True).start()

    def accept(self, server, addr):
        while True:
            conn, _ = server.accept()
            threading.Thread(target=self.serve, args=(conn, addr), daemon=True).start()

    def serve(self, conn, addr):
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                more = conn.recv(65536)
                if not more:
                    return
                data += more
            line = data.split(b"\r\n", 1)[0].decode("latin-1")
            with self.lock:
                self.requests.append((addr, line))
            method, target = line.split(" ")[:2]
            if addr == LOOKUP_ADDR and method == "HEAD" and "video_id=" in target:
                vid = target.split("video_id=", 1)[1]
                conn.sendall(("HTTP/1.1 303 See Other\r\nLocation: http://%s/v/%s.flv\r\n"
                              "Content-Length: 0\r\nConnection: close\r\n\r\n"
                              % (VIDEO_HOST, vid)).encode())
            elif addr == VIDEO_ADDR and method == "GET" and SLOW_ID in target:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n" % len(SLOW_BODY))
                # The head alone first: every block of the body is then a whole one.
                time.sleep(0.2)
                try:
                    for at in range(0, len(SLOW_BODY), SLOW_PIECE):
                        conn.sendall(SLOW_BODY[at:at + SLOW_PIECE])
                        time.sleep(SLOW_PAUSE)
                except OSError:
                    pass  # the client has gone
            elif addr == VIDEO_ADDR and method == "GET" and CRAWL_ID in target:
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n" % len(CRAWL_BODY))
                crawl = [time.monotonic(), None]
                with self.lock:
                    self.crawls.append(crawl)
                # The head alone first: no byte of the body comes with it.
                time.sleep(0.3)
                try:
                    for at in range(0, len(CRAWL_BODY), CRAWL_PIECE):
                        conn.sendall(CRAWL_BODY[at:at + CRAWL_PIECE])
                        time.sleep(CRAWL_PAUSE)
                    conn.recv(1)  # an empty read: the client closed
                except OSError:
                    pass
                crawl[1] = time.monotonic()
            elif addr == VIDEO_ADDR and method == "GET":
                conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n"
                             b"Connection: close\r\n\r\n" % len(BODY))
                conn.sendall(BODY)
            else:
                conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")

    def lookups(self):
        with self.lock:
            return [r for r in self.requests if r[0] == LOOKUP_ADDR]


def start_download(s, video_id):
    s.main.click(*ADDRESS_FIELD)
    d.key("ctrl+a")
    d.type_text("http://www.youtube.com/watch?v=" + video_id)
    s.main.click(*DOWNLOAD)
    return d.wait_window(SAVE_TITLE)


def scenario_save_dialog(s):
    """Every way out of the save dialog, three times each."""
    site = Site()
    existing = ["ancien.flv", "autre.flv", "avant.flv"]
    for n in existing:
        with open(os.path.join(s.files, n), "w") as f:
            f.write("old")
    s.start()
    s.tab("YouTube")
    rows = sorted(existing)
    ways = [
        ("Enter, a new name", leave_enter_typed, lambda i: "neuf%d.flv" % i),
        ("Enter, picked from the list", leave_enter_from_list, lambda i: existing[i % 2]),
        ("Enter, list showing", leave_enter_with_list_showing, lambda i: existing[2 - i % 2]),
        ("double-click", leave_double_click, lambda i: i),
        ("Save button", leave_button, lambda i: "bouton%d.flv" % i),
        ("Escape", leave_escape, lambda i: "rien.flv"),
        ("Cancel button", leave_cancel, lambda i: "rien.flv"),
        ("close box", leave_close_box, lambda i: "rien.flv"),
    ]
    for label, leave, arg in ways:
        for i in range(3):
            what = "%s #%d" % (label, i + 1)
            step(what)
            before = len(site.lookups())
            dialog = start_download(s, VIDEO_ID)
            # The name field has the focus and proposes the identifier's file.
            d.key("ctrl+a")
            expect(what + ": proposed name", d.copied_text(), VIDEO_ID + ".flv")
            d.key("BackSpace")
            a = arg(i)
            chosen = rows[a] if leave is leave_double_click else a
            path = os.path.join(s.files, chosen)
            if os.path.exists(path) and chosen not in existing:
                os.remove(path)
            accepted = leave(s, dialog, a)
            d.wait_gone(dialog)
            s.back_to_main(what)
            if accepted:
                # The body lands in the chosen file, replacing what was there.
                d.wait_for(what + ": the file", lambda: os.path.exists(path) and
                           open(path, "rb").read() == BODY, 10)
                expect(what + ": lookups", len(site.lookups()), before + 1)
            else:
                time.sleep(0.3)
                expect(what + ": lookups", len(site.lookups()), before)
                expect(what + ": no file", os.path.exists(path), False)
            # The download has ended: the window is collapsed again.
            d.wait_for(what + ": collapsed", lambda: s.main.geometry()[3] == 188, 10)
            for n in existing:
                with open(os.path.join(s.files, n), "w") as f:
                    f.write("old")


def scenario_close_during_download(s):
    """Closed during a slow transfer: the download is abandoned and the
    program ends at once, keeping every byte received."""
    site = Site()
    s.start()
    s.tab("YouTube")
    start_download(s, SLOW_ID)
    path = os.path.join(s.files, "lent.flv")
    d.type_text(path)
    d.key("Return")
    # The panel slides in: the client area is 251 high, width and corner kept.
    d.wait_for("the expanded window", lambda: s.main.geometry()[3] == 251, 10)
    left, top, width, _ = s.main.geometry()
    ext = d.frame_extents(s.main.wid)
    expect("corner while downloading", (left - ext[0], top - ext[2]), (198, 118))
    expect("width while downloading", width, 341)
    s.back_to_main()
    # The body goes to the file's .part until it is whole.
    part = path + ".part"
    d.wait_for("a first block in the file",
               lambda: os.path.exists(part) and os.path.getsize(part) >= 32768, 15)
    closed = time.monotonic()
    s.main.click_close_box()
    # A second at most, with slack for a loaded machine; the rest of the
    # body would take half a minute.
    expect("exit status", s.program.wait_exit(3), 0)
    print("desktop_test: the program ended %.2f s after the close box" %
          (time.monotonic() - closed))
    expect("the name is left to a whole body", os.path.exists(path), False)
    with open(part, "rb") as f:
        kept = f.read()
    expect("a prefix of the body", kept == SLOW_BODY[:len(kept)], True)
    expect("shorter than the body", len(kept) < len(SLOW_BODY), True)
    expect("lookups", len(site.lookups()), 1)


class PanelWatch:
    """The progress panel as the accessibility tree tells it, read by
    panel_watch.py beside the program: (time, bar value, text, button enabled)."""

    def __init__(self, pid):
        self.samples = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            ["/usr/bin/python3", os.path.join(os.path.dirname(os.path.abspath(__file__)),
                                              "panel_watch.py"), str(pid)],
            stdout=subprocess.PIPE, text=True)
        threading.Thread(target=self.read, daemon=True).start()
        d.wait_for("the panel in the accessibility tree", lambda: self.samples, 20)

    def read(self):
        for line in self.proc.stdout:
            when, value, text, enabled = line.rstrip("\n").split("\t")
            with self.lock:
                self.samples.append((float(when), int(value), text, enabled == "1"))

    def first(self, what, test, timeout=10.0):
        """The first sample that passes test, waited for."""
        def probe():
            with self.lock:
                return next((x for x in self.samples if test(x)), None)
        return d.wait_for(what, probe, timeout)

    def close(self):
        self.proc.kill()
        self.proc.wait()


def accessible_session(s):
    """A session bus and the accessibility bus for the program, as a desktop has."""
    bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                          "--print-pid=1", "--address=unix:path=" + os.path.join(s.workdir, "bus")],
                         capture_output=True, text=True, check=True).stdout.split()
    os.environ["DBUS_SESSION_BUS_ADDRESS"] = bus[0]
    s.desktop.procs.append(subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                             "--launch-immediately"],
                                            stderr=subprocess.DEVNULL))
    return int(bus[1])


COUNT_TEXT = re.compile(r"^(\d+) / 60000$")


def scenario_slow_link_cancel(s):
    """At 1 KiB/s the count shows before a block is full; Escape and then
    "Annuler" each end the download within half a second, with no box,
    keeping every byte that came."""
    site = Site()
    bus_pid = accessible_session(s)
    try:
        s.start(env={"QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"})
        s.tab("YouTube")
        watch = PanelWatch(s.program.proc.pid)
        try:
            for n, give_up in enumerate(["Escape", "Annuler"]):
                step("give up with " + give_up)
                path = os.path.join(s.files, "crawl%d.flv" % n)
                start_download(s, CRAWL_ID)
                d.type_text(path)
                d.key("Return")
                s.back_to_main(give_up)
                began = d.wait_for("the body", lambda: len(site.crawls) == n + 1 and
                                   site.crawls[n][0], 10)
                shown = watch.first("a count", lambda x: x[0] > began and x[1] > 0 and
                                    COUNT_TEXT.match(x[2]) and int(x[2].split()[0]) > 0)
                print("desktop_test: the first count, %s, %.2f s into the body" %
                      (shown[2], shown[0] - began))
                # At 1 KiB/s a block takes 32 s: a count that waited for one
                # fails by far, while a loaded machine stays well inside.
                if shown[0] - began > 10.0:
                    raise d.Failure("the first count came %.2f s into the body" %
                                    (shown[0] - began))
                # More than came in one piece, fewer than a block: an unfinished block.
                expect("a count within the first block",
                       CRAWL_PIECE < int(shown[2].split()[0]) < 32768, True)
                time.sleep(0.5)
                pressed = time.monotonic()
                if give_up == "Escape":
                    d.key("Escape")
                else:
                    # Right of the text, above the bar, in the panel at 8, 192.
                    s.main.click(8 + 246 + 37, 192 + 2 + 10)
                d.wait_for("the collapsed window", lambda: s.main.geometry()[3] == 188, 5)
                over = watch.first("the end of the download", lambda x: x[0] > pressed and x[3])
                print("desktop_test: %s ended the download after %.2f s" %
                      (give_up, over[0] - pressed))
                # Half a second on a quiet machine (bench/); a cancel that
                # waited for the next block or for the stall limit fails this.
                if over[0] - pressed > 5.0:
                    raise d.Failure("%s took %.2f s" % (give_up, over[0] - pressed))
                expect(give_up + ": the panel", over[2],
                       "Téléchargement annulé — gardé dans crawl%d.flv.part" % n)
                d.wait_for("the client gone", lambda: site.crawls[n][1], 5)
                time.sleep(0.3)
                expect(give_up + ": no box", s.program.windows(), [s.main.wid])
                with open(path + ".part", "rb") as f:
                    kept = f.read()
                expect(give_up + ": a prefix of the body", kept == CRAWL_BODY[:len(kept)], True)
                expect(give_up + ": what the count said, at least",
                       len(kept) >= int(shown[2].split()[0]), True)
                expect(give_up + ": less than the body", len(kept) < len(CRAWL_BODY), True)
            # "Télécharger" works again: its dialog opens.
            dialog = start_download(s, VIDEO_ID)
            d.key("Escape")
            d.wait_gone(dialog)
        finally:
            watch.close()
    finally:
        os.kill(bus_pid, signal.SIGTERM)


# The conversions' window, and the counts that its title tells.
NBSP = "\u00a0"
CONVERSIONS_TITLE = re.compile(r"^(?:(\d+)" + NBSP + "% — )?Conversions(?:" + NBSP
                               + ": (.*))? — Vorlane$")
COUNT_WORDS = {"en cours": "running", "en attente": "waiting", "terminée": "done",
               "terminées": "done", "échec": "failed", "échecs": "failed",
               "arrêtée": "stopped", "arrêtées": "stopped"}


def conversion_counts(title):
    """The counts of a conversions' window title by state, with its share; None for
    another title."""
    m = CONVERSIONS_TITLE.match(title)
    if not m:
        return None
    counts = {"running": 0, "waiting": 0, "done": 0, "failed": 0, "stopped": 0,
              "share": None if m.group(1) is None else int(m.group(1))}
    for part in (m.group(2) or "").split(", ") if m.group(2) else []:
        number, word = part.split(" ", 1)
        counts[COUNT_WORDS[word]] = int(number)
    return counts


def conversions_window(s, what, wanted, timeout=20.0):
    """The program's one conversions' window, once wanted(counts, window) holds."""
    def probe():
        found = [(wid, conversion_counts(title))
                 for wid, title in s.program.named_windows().items()
                 if conversion_counts(title) is not None]
        if len(found) > 1:
            raise d.Failure("%d conversions' windows" % len(found))
        if found and wanted(found[0][1], found[0][0]):
            return d.Window(found[0][0])
        return None
    return d.wait_for("the conversions' window with " + what, probe, timeout)


def conversion_window(s, state, count=1, timeout=20.0):
    """The conversions' window once count conversions are in state (running, done,
    failed or stopped); a failure where none is awaited fails at once."""
    def wanted(counts, wid):
        if state != "failed" and counts["failed"] > 0:
            raise d.Failure("a conversion failed: " + end_text(d.Window(wid)))
        return counts[state] >= count
    return conversions_window(s, "%d %s" % (count, state), wanted, timeout)


def counts_now(s):
    for title in s.program.named_windows().values():
        if conversion_counts(title) is not None:
            return conversion_counts(title)
    return None


def make_source(path, seconds, size="1920x1080"):
    """An FLV with a busy picture and a tone: a large one takes some seconds to convert
    (40 s at 1920 x 1080 take about 7 s), so that its window can be seen at work."""
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
                    "testsrc2=size=%s:rate=25:duration=%d" % (size, seconds), "-f", "lavfi",
                    "-i", "sine=sample_rate=22050:duration=%d" % seconds, "-c:v", "flv",
                    "-c:a", "libmp3lame", "-shortest", path], check=True, timeout=120)


def duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of",
                          "default=noprint_wrappers=1:nokey=1", path],
                         capture_output=True, text=True, timeout=30).stdout
    return float(out) if out.strip() else -1.0


def convert(s, source, destination):
    """Types the two fields as a person does, and presses Convertir."""
    s.main.activate()
    for point, text in ((SOURCE_FIELD, source), (DEST_FIELD, destination)):
        s.main.click(*point)
        d.key("ctrl+a")
        d.type_text(text)
    s.main.click(*CONVERT)


def end_text(window):
    """The last end in the conversions' window, selected and copied: it takes the
    window's focus while the user works elsewhere."""
    window.activate()
    return d.copied_text(timeout=30)


def part_file(folder):
    """The hidden file that an encoder writes in folder until its end, or None."""
    for name in os.listdir(folder):
        if name.startswith(".") and ".part." in name:
            return os.path.join(folder, name)
    return None


def final_output(argument):
    """The output's name for an encoder's last argument, its hidden name."""
    folder, name = os.path.split(argument)
    m = re.match(rb"^\.(.*)\.[a-z0-9]{6}\.part(\.[a-z0-9]+)$", name)
    if not m:
        raise d.Failure("not a hidden output name: %r" % argument)
    return os.path.join(folder, m.group(1) + m.group(2))


def encoder_of(output):
    """The pids of the encoder writing output, under its hidden name."""
    folder, name = os.path.split(output)
    stem, ext = os.path.splitext(name)
    pids = []
    for name in os.listdir(folder) if os.path.isdir(folder) else []:
        if name.startswith("." + stem + ".") and name.endswith(".part" + ext):
            pids += d.processes_with_argument(os.path.join(folder, name))
    return pids


def scenario_convert_progress(s):
    """The conversions' window shows the share done, then the end, and stays."""
    make_source(os.path.join(s.files, "long.flv"), 40)
    s.start(real_encoder=True)
    s.tab("Convertir")
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    convert(s, os.path.join(s.files, "long.flv"), out + "/")
    step("the window shows progress")
    running = conversion_window(s, "running")
    shares = set()

    def share():
        counts = conversion_counts(d.window_name(running.wid))
        if counts and counts["share"] is not None and 0 < counts["share"] < 100:
            shares.add(counts["share"])
        return len(shares) >= 2
    d.wait_for("two shares below 100 %", share, 60)
    d.screenshot(os.path.join(s.workdir, "progress.png"), running.wid)
    # The main window stayed where the user works.
    expect("active window during the conversion", d.active_window(), s.main.wid)
    step("then its end")
    ended = conversion_window(s, "done", 1, 120)
    expect("the same window", ended.wid, running.wid)
    expect("the title at the end", d.window_name(ended.wid),
           "Conversions" + NBSP + ": 1 terminée — Vorlane")
    size = os.path.getsize(out + "/long.mpg")
    grouped = "{:,}".format(size).replace(",", "\u202f")
    text = end_text(ended)
    d.screenshot(os.path.join(s.workdir, "ended.png"), ended.wid)
    # Copied text has plain spaces where the window shows no-break ones.
    expect("end text", text.replace(NBSP, " "),
           "La conversion est terminée.\nFichier produit : %s/long.mpg (%s octets)"
           % (out, grouped))
    time.sleep(1)
    expect("the window stays", ended.visible(), True)
    if abs(duration(out + "/long.mpg") - 40) > 0.2:
        raise d.Failure("the output lasts %.2f s" % duration(out + "/long.mpg"))


def scenario_convert_failures(s):
    """Failing conversions each say so in their row, with ffmpeg's reason."""
    make_source(os.path.join(s.files, "good.flv"), 1, "160x120")
    with open(os.path.join(s.files, "notes.flv"), "w") as f:
        f.write("not a video\n")
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    s.start(real_encoder=True)
    s.tab("Convertir")
    cases = [
        ("notes.flv", out + "/", out + "/notes.mpg",
         "Le fichier à convertir contient des données invalides : ce n’est pas une vidéo FLV, "
         "ou il est abîmé. Choisissez un autre fichier.",
         os.path.join(s.files, "notes.flv") + ": Invalid data found when processing input"),
        ("none.flv", out + "/", out + "/none.mpg",
         "Le fichier à convertir n’existe pas. Vérifiez son nom et son dossier, puis "
         "recommencez.",
         os.path.join(s.files, "none.flv") + ": No such file or directory"),
    ]
    for n, (name, destination, output, cause, line) in enumerate(cases, 1):
        step(name + " into " + destination)
        source = os.path.join(s.files, name)
        convert(s, source, destination)
        failed = conversion_window(s, "failed", n, 30)
        expect(name + ": end text", end_text(failed).replace(NBSP, " "),
               "La conversion de « %s » en « %s » a échoué.\n%s\n"
               "ffmpeg s’est terminé avec le code 1.\nAucun fichier n’a été laissé.\n"
               "Message de ffmpeg :\n%s" % (source, output, cause, line))
        expect(name + ": files left", os.listdir(out), [])
    d.screenshot(os.path.join(s.workdir, "failures.png"))


def scenario_convert_two(s):
    """Two conversions at once, two rows of one window; both end whole."""
    make_source(os.path.join(s.files, "long.flv"), 40)
    shutil.copy(os.path.join(s.files, "long.flv"), os.path.join(s.files, "other.flv"))
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    # Two at once also where the machine's cores would queue the second.
    s.start(env={"VORLANE_MAX_ENCODERS": "2"}, real_encoder="paced")
    s.tab("Convertir")
    convert(s, os.path.join(s.files, "long.flv"), out + "/")
    convert(s, os.path.join(s.files, "other.flv"), out + "/")
    window = conversion_window(s, "running", 2)
    expect("the program's windows", sorted(s.program.windows()),
           sorted([s.main.wid, window.wid]))
    both = [out + "/long.mpg", out + "/other.mpg"]
    d.wait_for("both encoders running at once",
               lambda: all(encoder_of(p) for p in both), 60)
    d.screenshot(os.path.join(s.workdir, "two.png"))
    conversion_window(s, "done", 2, 150)
    for path in both:
        if abs(duration(path) - 40) > 0.2:
            raise d.Failure("%s lasts %.2f s" % (path, duration(path)))


def scenario_convert_stop(s):
    """A running row's "Arrêter" asks; "Oui" stops it and removes what it wrote; the
    row stays to say "arrêtée"."""
    make_source(os.path.join(s.files, "long.flv"), 40)
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    # Paced: still running at the second question, however slow the machine.
    s.start(real_encoder="paced")
    s.tab("Convertir")
    convert(s, os.path.join(s.files, "long.flv"), out + "/")
    window = conversion_window(s, "running")
    output = out + "/long.mpg"
    part = d.wait_for("some of the file written, under a hidden name", lambda: part_file(out), 30)
    d.wait_for("some of the file written", lambda: os.path.getsize(part) > 0, 30)
    expect("the output's name before the end", os.path.exists(output), False)
    # The first control that takes the focus in the window: the row's "Arrêter".
    step("Arrêter, answered Non")
    window.activate()
    d.key("space")
    box = d.wait_window("^Vorlane$", timeout=20)
    d.key("Return")  # "Non", the default
    d.wait_gone(box)
    expect("the window after Non", window.visible(), True)
    expect("the encoder after Non", bool(d.processes_with_argument(part)), True)
    step("Arrêter, answered Oui")
    window.activate()
    d.key("space")
    box = d.wait_window("^Vorlane$", timeout=20)
    d.key("Tab", "space")  # from "Non" to "Oui"
    d.wait_gone(box)
    d.wait_for("the encoder to stop", lambda: not d.processes_with_argument(part), 10)
    conversion_window(s, "stopped", 1, 10)
    expect("the hidden file after the stop", part_file(out), None)
    expect("the output after the stop", os.path.exists(output), False)
    expect("the program's windows", sorted(s.program.windows()),
           sorted([s.main.wid, window.wid]))


def scenario_convert_close_main(s):
    """The main window closed 1 s into a 40 s conversion: the output is whole."""
    make_source(os.path.join(s.files, "long.flv"), 40)
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    output = out + "/long.mpg"
    s.start(real_encoder=True)
    s.tab("Convertir")
    convert(s, os.path.join(s.files, "long.flv"), out + "/")
    conversion_window(s, "running")
    d.wait_for("the encoder", lambda: encoder_of(output), 10)
    time.sleep(1)
    s.main.click_close_box()
    expect("exit status", s.program.wait_exit(), 0)
    if not encoder_of(output):
        raise d.Failure("the encoder ended with the program, or too soon to tell")
    expect("the output's name while the encoder works", os.path.exists(output), False)
    d.wait_for("the encoder to finish", lambda: not encoder_of(output), 150)
    # The program has gone: the file takes its name all the same, whole.
    d.wait_for("the output under its name", lambda: os.path.exists(output), 5)
    expect("the hidden file after the end", part_file(out), None)
    length = duration(output)
    if abs(length - 40) > 0.2:
        raise d.Failure("the output lasts %.2f s" % length)


def descendants(pid):
    """pid and every process below it, from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo += children.get(p, [])
    return found


def ended(pid):
    """Whether pid has ended (a zombie has)."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] == "Z"
    except (OSError, IndexError):
        return True


def scenario_convert_logout(s):
    """SIGTERM to every process of the run at once, as a session's end sends it,
    while two conversions run and a third waits: no file under a final name, no
    hidden file, no encoder left."""
    names = ["un.flv", "deux.flv", "trois.flv"]
    make_source(os.path.join(s.files, names[0]), 30, "640x360")
    for other in names[1:]:
        shutil.copy(os.path.join(s.files, names[0]), os.path.join(s.files, other))
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    outputs = [os.path.join(out, n[:-4] + ".mpg") for n in names]
    s.start(env={"VORLANE_MAX_ENCODERS": "2"}, real_encoder="paced")
    s.tab("Convertir")
    for name in names:
        convert(s, os.path.join(s.files, name), out + "/")
    conversion_window(s, "running", 2)
    d.wait_for("two encoders", lambda: all(encoder_of(o) for o in outputs[:2]), 20)
    time.sleep(2)
    step("SIGTERM to every process")
    every = descendants(s.program.proc.pid)
    expect("supervisors and encoders below the program", len(every) >= 5, True)
    for pid in every:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    d.wait_for("the program to end", lambda: not s.program.alive(), 20)
    d.wait_for("every encoder to end", lambda: not any(encoder_of(o) for o in outputs), 30)
    d.wait_for("every supervisor to end", lambda: all(ended(p) for p in every), 30)
    expect("outputs under their names", [o for o in outputs if os.path.exists(o)], [])
    expect("hidden files", part_file(out), None)


def scenario_convert_close_waiting(s):
    """The main window closed while conversions wait asks first: "Annuler" keeps
    everything, "Quitter" ends the program; the running encoder finishes its file and
    the waiting ones never start."""
    names = ["long.flv", "second.flv", "third.flv"]
    sources = [os.path.join(s.files, n) for n in names]
    make_source(sources[0], 40)
    for other in sources[1:]:
        shutil.copy(sources[0], other)
    s.start(env={"VORLANE_MAX_ENCODERS": "1"}, real_encoder=True, args=sources)
    conversions_window(s, "one running, two waiting",
                       lambda counts, wid: counts["running"] == 1 and counts["waiting"] == 2)
    output = os.path.join(s.files, "long.mpg")
    # With no destination typed the output's name is relative: the encoder is
    # found by its source.
    d.wait_for("the encoder", lambda: d.encoders_reading(sources[0]), 20)
    step("the close box, answered Annuler")
    s.main.click_close_box()
    box = d.wait_window("^Vorlane$", timeout=5)
    d.screenshot(os.path.join(s.workdir, "question.png"), box.wid)
    d.key("Return")  # "Annuler", the default
    d.wait_gone(box)
    time.sleep(0.5)
    expect("the program after Annuler", s.program.alive(), True)
    expect("the main window after Annuler", s.main.visible(), True)
    expect("still waiting", counts_now(s)["waiting"], 2)
    step("the close box, answered Quitter")
    s.main.click_close_box()
    box = d.wait_window("^Vorlane$", timeout=5)
    d.key("Tab", "space")  # from "Annuler" to "Quitter"
    expect("exit status", s.program.wait_exit(), 0)
    if not d.encoders_reading(sources[0]):
        raise d.Failure("the encoder ended with the program, or too soon to tell")
    d.wait_for("the encoder to finish", lambda: not d.encoders_reading(sources[0]), 150)
    d.wait_for("the output under its name", lambda: os.path.exists(output), 5)
    if abs(duration(output) - 40) > 0.2:
        raise d.Failure("the output lasts %.2f s" % duration(output))
    time.sleep(1)
    expect("the files of the folder", sorted(os.listdir(s.files)), sorted(names + ["long.mpg"]))


def mount_tmpfs(path, options):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", path], check=True)


def refused(s, source, destination, output, reason, nth):
    """A conversion into destination is told at once in its row (the nth failure of the
    run), and starts nothing; the conversions' window is closed after."""
    convert(s, source, destination)
    failed = conversion_window(s, "failed", nth, 10)
    expect(destination + ": end text", end_text(failed).replace(NBSP, " "),
           "La conversion de « %s » en « %s » a échoué.\nLe fichier « %s » ne peut pas être "
           "écrit. %s" % (source, output, output, reason))
    expect(destination + ": an encoder", encoder_of(output), [])
    failed.click_close_box()
    d.wait_gone(failed)


def scenario_convert_destinations(s):
    """A folder that cannot take the file is told before the start, a disk that fills
    during it is told after; no output is left, and a file to be replaced stays."""
    source = os.path.join(s.files, "clip.flv")
    make_source(source, 10, "640x480")
    full = os.path.join(s.files, "full")
    readonly = os.path.join(s.files, "readonly")
    mount_tmpfs(full, "size=256k")
    mount_tmpfs(readonly, "ro,size=64k")
    s.start(real_encoder=True)
    s.tab("Convertir")

    step("a missing folder")
    refused(s, source, s.files + "/nowhere/", s.files + "/nowhere/clip.mpg",
            "Son dossier n’existe pas. Choisissez un dossier existant.", 1)
    step("a read-only folder")
    refused(s, source, readonly + "/", readonly + "/clip.mpg",
            "Son dossier est en lecture seule. Choisissez un autre dossier.", 2)
    expect("the read-only folder", os.listdir(readonly), [])

    step("raw video that the disk has no room for")
    s.main.click(*page_point(*PRESETS[2][1]))
    convert(s, source, full + "/")
    failed = conversion_window(s, "failed", 3, 30)
    text = end_text(failed).replace(NBSP, " ")
    want = ("La conversion de « %s » en « %s/clip.avi » a échoué.\nLe fichier « %s/clip.avi » ne "
            "peut pas être écrit. Le disque de destination n’a pas la place : il faut environ "
            % (source, full, full))
    expect("no room: end text", text[:len(want)], want)
    # 640 x 480 x 1.5 bytes for each of some 250 frames, against a quarter of a megabyte.
    if not re.match(r"11[56] Mo, il en reste 0 Mo\. Libérez de la place, ou choisissez un autre "
                    r"dossier\.", text[len(want):]):
        raise d.Failure("no room: %r" % text)
    expect("no room: files", os.listdir(full), [])
    failed.click_close_box()
    d.wait_gone(failed)

    step("a disk that fills during the conversion, over a file to be replaced")
    with open(full + "/clip.mpg", "wb") as f:
        f.write(b"the old file")
    s.main.activate()
    s.main.click(*page_point(*PRESETS[1][1]))
    convert(s, source, full + "/")
    question = d.wait_window("^Vorlane$", timeout=10)
    d.key("Tab", "space")  # from "Non" to "Oui"
    d.wait_gone(question)
    failed = conversion_window(s, "failed", 4, 60)
    text = end_text(failed).replace(NBSP, " ")
    want = ("La conversion de « %s » en « %s/clip.mpg » a échoué.\nLe disque de destination est "
            "plein. Libérez de la place, puis recommencez.\nffmpeg s’est terminé avec le code "
            "1.\nLe fichier « %s/clip.mpg » qui existait est resté tel qu’il était.\n"
            "Message de ffmpeg :\n" % (source, full, full))
    expect("disk full: end text", text[:len(want)], want)
    if "No space left on device" not in text or ".part" in text:
        raise d.Failure("ffmpeg's own lines, under the output's name: %r" % text)
    expect("disk full: files", os.listdir(full), ["clip.mpg"])
    with open(full + "/clip.mpg", "rb") as f:
        expect("the file to be replaced", f.read(), b"the old file")
    d.screenshot(os.path.join(s.workdir, "disk-full.png"))


# Sources of every kind that FLV files carry: video, sound and frame rate.
EVERY_KIND = [
    ("h263-mp3-25", ["-c:v", "flv"], ["-c:a", "libmp3lame", "-ar", "22050"], 25),
    ("h264-aac-15", ["-c:v", "libx264", "-pix_fmt", "yuv420p"], ["-c:a", "aac"], 15),
    ("h263-nellymoser-12", ["-c:v", "flv"], ["-c:a", "nellymoser", "-ar", "22050"], 12),
    ("h263-adpcm-25", ["-c:v", "flv"], ["-c:a", "adpcm_swf", "-ar", "22050"], 25),
    ("h263-speex-15", ["-c:v", "flv"], ["-c:a", "libspeex", "-ar", "16000"], 15),
    ("h263-pcm-25", ["-c:v", "flv"], ["-c:a", "pcm_s16le", "-ar", "22050"], 25),
    ("h264-silent-12", ["-c:v", "libx264", "-pix_fmt", "yuv420p"], None, 12),
]
# The codec buttons' centres in page coordinates, with the video codec and
# extension each gives.
PRESETS = [("MPEG 1", (23, 112), "mpeg1video", ".mpg"),
           ("MPEG 2", (23, 128), "mpeg2video", ".mpg"),
           ("AVI", (95, 120), "rawvideo", ".avi")]


def make_kind(path, video, audio, rate):
    inputs = ["-f", "lavfi", "-i", "testsrc2=size=160x120:rate=%d:duration=2" % rate]
    if audio:
        inputs += ["-f", "lavfi", "-i", "sine=sample_rate=22050:duration=2"]
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-v", "error"] + inputs + video + (audio or [])
                   + ["-shortest", path], check=True, timeout=60)


def streams(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=codec_type,codec_name",
                          "-of", "csv=p=0", path], capture_output=True, text=True,
                         timeout=30).stdout
    # Some streams add side data as further fields or lines: keep name and type.
    return sorted(",".join(line.split(",")[:2]) for line in out.splitlines()
                  if line.count(",") >= 1 and line.split(",")[0])


def scenario_convert_every_kind(s):
    """Every kind of source through each codec button: each row ends done, each output
    has the button's video, sound when the source had some, and the source's length."""
    s.start(real_encoder=True)
    s.tab("Convertir")
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    done = 0
    for name, video, audio, rate in EVERY_KIND:
        source = os.path.join(s.files, name + ".flv")
        make_kind(source, video, audio, rate)
        for caption, button, codec, extension in PRESETS:
            step(name + " as " + caption)
            s.main.activate()
            s.main.click(*page_point(*button))
            # Both MPEG buttons write .mpg: each codec its own folder.
            folder = out + "/" + codec + "/"
            os.makedirs(folder, exist_ok=True)
            convert(s, source, folder)
            output = folder + name + extension
            done += 1
            conversion_window(s, "done", done, 60)
            kinds = streams(output)
            expect(name + " as " + caption + ": video", ("%s,video" % codec) in kinds, True)
            expect(name + " as " + caption + ": sound", any(k.endswith(",audio") for k in kinds),
                   audio is not None)
            if audio and audio[1] == "libmp3lame":
                expect(name + " as " + caption + ": MP3 copied", "mp3,audio" in kinds, True)
            if abs(duration(output) - 2) > 0.1:
                raise d.Failure("%s as %s lasts %.2f s" % (name, caption, duration(output)))


def press_yes_if_asked(s, what):
    """Closes the box that shows with Tab and space: in a question that is "Oui" (the
    answer that would let the conversion go on), in an error box its one button."""
    box = d.wait_window("^Vorlane$", timeout=10)
    d.screenshot(os.path.join(s.workdir, "box.png"), box.wid)
    d.key("Tab", "space")
    d.wait_gone(box)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def scenario_convert_guard(s):
    """An output that is the source spelled another way is refused before any question and
    the source stays byte for byte; a truncated source is not told as a whole one, and its
    short output is removed."""
    self_dir = os.path.join(s.files, "self")
    os.makedirs(self_dir)
    make_source(os.path.join(self_dir, "clip.flv"), 2, "160x120")
    # Sources that are already what the output would be: an FLV under each name.
    shutil.copy(os.path.join(self_dir, "clip.flv"), os.path.join(self_dir, "clip.mpg"))
    shutil.copy(os.path.join(self_dir, "clip.flv"), os.path.join(self_dir, "film.avi"))
    os.symlink(self_dir, os.path.join(s.files, "alias"))
    originals = {n: read_bytes(os.path.join(self_dir, n)) for n in ("clip.mpg", "film.avi")}
    s.start(real_encoder=True)
    s.tab("Convertir")
    cases = [("MPEG 1", "clip.mpg", self_dir + "/./"),
             ("AVI", "film.avi", self_dir + "//"),
             ("MPEG 2", "clip.mpg", s.files + "/alias/")]
    for caption, name, destination in cases:
        what = "%s into %s" % (name, destination)
        step(what)
        button = next(p[1] for p in PRESETS if p[0] == caption)
        s.main.activate()
        s.main.click(*page_point(*button))
        convert(s, os.path.join(self_dir, name), destination)
        press_yes_if_asked(s, what)
        s.back_to_main(what)
        time.sleep(1)
        expect(what + ": the source", read_bytes(os.path.join(self_dir, name)), originals[name])
    expect("no window of a conversion", s.program.windows(), [s.main.wid])

    step("a truncated source")
    cut = os.path.join(s.files, "cut.flv")
    make_source(cut, 10, "160x120")
    os.truncate(cut, os.path.getsize(cut) // 2)
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    s.main.activate()
    s.main.click(*page_point(*PRESETS[1][1]))
    convert(s, cut, out + "/")
    window = conversion_window(s, "failed", 1, 60)
    text = end_text(window).replace(NBSP, " ")
    if "La conversion est terminée" in text or not re.search(
            r"le fichier produit ne durait que \d+,\d s sur les 10,\d s annoncées", text):
        raise d.Failure("the truncated source ends with %r" % text)
    # Nothing short under the final name, nor hidden.
    expect("files left in the destination", os.listdir(out), [])
    d.screenshot(os.path.join(s.workdir, "truncated.png"), window.wid)


def scenario_convert_stall(s):
    """An encoder held still: after 30 s its row says that ffmpeg has not progressed,
    the elapsed time keeps counting, and once it goes on the row says it no more."""
    make_source(os.path.join(s.files, "long.flv"), 40)
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    s.start(real_encoder=True)
    s.tab("Convertir")
    convert(s, os.path.join(s.files, "long.flv"), out + "/")
    window = conversion_window(s, "running")
    output = out + "/long.mpg"
    d.wait_for("the encoder", lambda: encoder_of(output), 20)
    d.screenshot(os.path.join(s.workdir, "running.png"), window.wid)
    pid = encoder_of(output)[0]
    time.sleep(1)
    os.kill(pid, signal.SIGSTOP)
    try:
        step("held still")
        time.sleep(31)
        elapsed, left = window_times(window)
        if not re.fullmatch(r"ffmpeg n’a pas progressé depuis 3\d s \(il n’a pas été arrêté\)\.",
                            left):
            raise d.Failure("after 31 s held still the window says %r" % left)
        d.screenshot(os.path.join(s.workdir, "stalled.png"), window.wid)
        time.sleep(2.2)
        later, _ = window_times(window)
        if later == elapsed:
            raise d.Failure("the elapsed time stood at %r" % elapsed)
    finally:
        os.kill(pid, signal.SIGCONT)
    step("going on")
    d.wait_for("the stall no longer told",
               lambda: "progressé" not in window_times(window)[1], 10)
    conversion_window(s, "done", 1, 120)


def window_times(window):
    """The first row's two time lines, selected with the mouse (X's primary
    selection) as a person would."""
    texts = []
    for y in TIME_LINES:
        x0, y0 = window.at(TIME_LINE_X, y)
        d.run("xdotool", "mousemove", str(x0), str(y0), "mousedown", "1", "mousemove",
              str(x0 + 500), str(y0), "mouseup", "1")
        time.sleep(0.15)
        texts.append(d.run("xclip", "-selection", "primary", "-o", check=False,
                           timeout=5).replace(NBSP, " "))
    return texts


# Where the first row's elapsed and left time lines start in the conversions'
# window, in client coordinates.
TIME_LINE_X, TIME_LINES = 21, (115, 135)


def scenario_convert_download(s):
    """A download saved onto the source of a running conversion is refused with a box;
    the source stays as it was and the conversion ends whole."""
    Site()
    source = os.path.join(s.files, "long.flv")
    make_source(source, 40)
    original = read_bytes(source)
    out = os.path.join(s.files, "out")
    os.makedirs(out)
    s.start(real_encoder="paced")
    s.tab("Convertir")
    convert(s, source, out + "/")
    conversion_window(s, "running")
    d.wait_for("the encoder", lambda: encoder_of(out + "/long.mpg"), 20)
    step("a download onto the source")
    s.main.activate()
    s.tab("YouTube")
    start_download(s, VIDEO_ID)
    d.key("ctrl+a")
    d.type_text(source)
    d.key("Return")
    box = d.wait_window("^Vorlane$", timeout=20)
    d.screenshot(os.path.join(s.workdir, "refused.png"), box.wid)
    expect("the conversion still running when the box showed",
           bool(encoder_of(out + "/long.mpg")), True)
    d.key("Return")
    d.wait_gone(box)
    expect("the source", read_bytes(source) == original, True)
    conversion_window(s, "done", 1, 150)
    if abs(duration(out + "/long.mpg") - 40) > 0.2:
        raise d.Failure("the output lasts %.2f s" % duration(out + "/long.mpg"))


SCENARIOS = {
    "open_dialog": (scenario_open_dialog, False),
    "folder_chooser": (scenario_folder_chooser, False),
    "tab_order": (scenario_tab_order, False),
    "message_box": (scenario_message_box, False),
    "close": (scenario_close, False),
    "geometry": (scenario_geometry, False),
    "french_desktop": (scenario_french_desktop, False),
    "save_dialog": (scenario_save_dialog, True),
    "close_during_download": (scenario_close_during_download, True),
    "slow_link_cancel": (scenario_slow_link_cancel, True),
    "convert_progress": (scenario_convert_progress, False),
    "convert_failures": (scenario_convert_failures, False),
    "convert_two": (scenario_convert_two, False),
    "convert_stop": (scenario_convert_stop, False),
    "convert_close_main": (scenario_convert_close_main, False),
    "convert_close_waiting": (scenario_convert_close_waiting, False),
    "convert_logout": (scenario_convert_logout, False),
    "convert_every_kind": (scenario_convert_every_kind, False),
    "convert_guard": (scenario_convert_guard, False),
    "convert_stall": (scenario_convert_stall, False),
    "convert_download": (scenario_convert_download, True),
    "convert_destinations": (scenario_convert_destinations, "mount"),
}


def enter_namespace(workdir):
    """Re-runs this script in a network and mount namespace of its own."""
    if os.geteuid() != 0:
        print("desktop_test: skipped: needs root to make a network namespace")
        sys.exit(77)
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "--net", "--mount", "true"], capture_output=True).returncode != 0:
        print("desktop_test: skipped: unshare --net --mount failed")
        sys.exit(77)
    env = dict(os.environ, VORLANE_DESKTOP_STAGE="net")
    os.execvpe("unshare", ["unshare", "--net", "--mount", sys.executable] + sys.argv, env)


def inside_namespace(workdir):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    # With 127.0.0.1 alone, getaddrinfo's AI_ADDRCONFIG finds no IPv4 address.
    subprocess.run(["ip", "addr", "add", "127.0.0.2/8", "dev", "lo"], check=True)
    hosts = os.path.join(workdir, "hosts")
    with open(hosts, "w") as f:
        f.write("%s www.youtube.com\n%s %s\n" % (LOOKUP_ADDR, VIDEO_ADDR, VIDEO_HOST))
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    # This namespace's X server must not replace the sockets of servers outside it.
    subprocess.run(["mount", "-t", "tmpfs", "tmpfs", "/tmp/.X11-unix"], check=True)


def enter_mount_namespace(workdir):
    """Re-runs this script in a mount namespace of its own, for file systems of the
    scenario's making that go with it."""
    if os.geteuid() != 0:
        print("desktop_test: skipped: needs root to mount file systems")
        sys.exit(77)
    if shutil.which("unshare") is None or subprocess.run(
            ["unshare", "--mount", "true"], capture_output=True).returncode != 0:
        print("desktop_test: skipped: unshare --mount failed")
        sys.exit(77)
    env = dict(os.environ, VORLANE_DESKTOP_STAGE="mount")
    os.execvpe("unshare", ["unshare", "--mount", "--propagation", "private", sys.executable]
               + sys.argv, env)


def main():
    program, workdir, name = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    scenario, needs_site = SCENARIOS[name]
    workdir = os.path.abspath(os.path.join(workdir, name))
    if needs_site == "mount":
        if os.environ.get("VORLANE_DESKTOP_STAGE") != "mount":
            shutil.rmtree(workdir, ignore_errors=True)
            os.makedirs(workdir)
            enter_mount_namespace(workdir)
    elif needs_site:
        if os.environ.get("VORLANE_DESKTOP_STAGE") != "net":
            shutil.rmtree(workdir, ignore_errors=True)
            os.makedirs(workdir)
            enter_namespace(workdir)
        inside_namespace(workdir)
    else:
        shutil.rmtree(workdir, ignore_errors=True)
        os.makedirs(workdir)
    session = None
    try:
        session = Session(program, workdir)
        scenario(session)
    except Exception:
        traceback.print_exc()
        if session is not None:
            shot = os.path.join(workdir, "failure.png")
            d.screenshot(shot)
            print("desktop_test: %s failed; the screen is in %s" % (name, shot))
        sys.exit(1)
    finally:
        if session is not None:
            session.close()
    print("desktop_test: %s ok" % name)


if __name__ == "__main__":
    main()
