# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that drive the program under X.
#
# start_xvfb FILE: starts a private X server, which picks a free display
# number itself and names it once it accepts connections, so parallel runs
# never race for one. Sets DISPLAY and xvfb_pid; the caller kills xvfb_pid.
start_xvfb() {
    # -noreset: without it the server resets each time its last client (a
    # probe such as xdotool) leaves, racing with the program's own connection.
    # Its messages go to FILE.log, shown when the program's window never comes.
    Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$1" 2>"$1.log" &
    xvfb_pid=$!
    xvfb_log=$1.log
    for _ in $(seq 100); do
        [ -s "$1" ] && break
        kill -0 "$xvfb_pid" 2>/dev/null || { echo "Xvfb did not start" >&2; return 1; }
        sleep 0.05
    done
    [ -s "$1" ] || { echo "Xvfb gave no display number" >&2; return 1; }
    export DISPLAY=:$(tr -d '\n' <"$1")
    # No session bus of the desktop the tests run on: a program found there
    # would take our launches' files.
    export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
}

# find_window NAME-REGEX [PID]: prints the id of the first visible window whose
# name matches, waiting up to 10 s; fails early when PID has ended.
find_window() {
    local wid=
    for _ in $(seq 100); do
        wid=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
        [ -n "$wid" ] && { echo "$wid"; return 0; }
        if [ -n "${2:-}" ] && ! kill -0 "$2" 2>/dev/null; then
            echo "the program ended before its window '$1' appeared" >&2
            [ -n "${xvfb_log:-}" ] && tail -5 "$xvfb_log" >&2
            return 1
        fi
        sleep 0.1
    done
    echo "no window '$1' appeared" >&2
    [ -n "${xvfb_log:-}" ] && tail -5 "$xvfb_log" >&2
    return 1
}

# window_gone NAME-REGEX: waits up to 5 s until no visible window's name
# matches; fails when one still does.
window_gone() {
    for _ in $(seq 50); do
        [ -z "$(xdotool search --onlyvisible --name "$1" 2>/dev/null || true)" ] && return 0
        sleep 0.1
    done
    return 1
}

# close_window CLOSER WID PID: asks the window to close as a window manager
# would, then waits up to 5 s for PID to end with status 0.
close_window() {
    "$1" "$2"
    for _ in $(seq 50); do
        kill -0 "$3" 2>/dev/null || break
        sleep 0.1
    done
    if kill -0 "$3" 2>/dev/null; then
        echo "still running after the close request" >&2
        return 1
    fi
    wait "$3" || { echo "exit status $?" >&2; return 1; }
}
