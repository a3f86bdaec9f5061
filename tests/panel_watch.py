#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Reads the progress panel of a running Vorlane through the accessibility
tree (AT-SPI), as a screen reader does, and prints one line every 50 ms:

    MONOTONIC-TIME <tab> BAR-VALUE <tab> LABEL-TEXT <tab> DOWNLOAD-ENABLED

Usage: panel_watch.py PID. Runs under Debian's python3 (python3-pyatspi).
"""

import sys
import time

import pyatspi


def find(acc, match, depth=0):
    if acc is None or depth > 12:
        return None
    if match(acc):
        return acc
    for i in range(acc.childCount):
        found = find(acc.getChildAtIndex(i), match, depth + 1)
        if found is not None:
            return found
    return None


def role(acc):
    return acc.getRole()


def program(pid):
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def main():
    pid = int(sys.argv[1])
    app = None
    while app is None:
        app = program(pid)
        if app is None:
            time.sleep(0.1)
    panel = find(app, lambda a: role(a) == pyatspi.ROLE_FRAME and
                 find(a, lambda b: role(b) == pyatspi.ROLE_PROGRESS_BAR, 11) is not None)
    bar = find(panel, lambda a: role(a) == pyatspi.ROLE_PROGRESS_BAR)
    label = find(panel, lambda a: role(a) == pyatspi.ROLE_LABEL)
    button = find(app, lambda a: role(a) == pyatspi.ROLE_PUSH_BUTTON and a.name == "Télécharger")
    while True:
        value = bar.queryValue().currentValue
        enabled = button.getState().contains(pyatspi.STATE_ENABLED)
        print("%.3f\t%d\t%s\t%d" % (time.monotonic(), value, label.name, enabled), flush=True)
        time.sleep(0.05)


if __name__ == "__main__":
    main()
