#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The packaged program from a terminal: --help and --version answer on
# standard output without a display, an unknown option is refused with 2,
# Qt's options and "--" are kept apart from ours, and a start without a
# reachable display ends with one French line and 1, never Qt's abort.
# Usage: command_line_test.sh PACKAGE.deb SCRATCH
set -uo pipefail

deb=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch/root" "$scratch/runtime"
chmod 700 "$scratch/runtime"
dpkg-deb -x "$deb" "$scratch/root" || { echo "cannot unpack $deb" >&2; exit 1; }
program=$scratch/root/usr/bin/vorlane
failures=0

# An X display number that nobody serves, far above those that Xvfb
# -displayfd picks for the other tests.
free=900
while [ -e "/tmp/.X11-unix/X$free" ] || [ -e "/tmp/.X$free-lock" ]; do free=$((free + 1)); done

# A socket that answers as a Wayland compositor's would, for the sessions
# where Qt would not try Wayland at all.
python3 -c 'import socket, sys, time
s = socket.socket(socket.AF_UNIX)
s.bind(sys.argv[1])
s.listen()
time.sleep(600)' "$scratch/runtime/wayland-live" &
listener=$!
trap 'kill $listener 2>/dev/null' EXIT
for _ in $(seq 100); do [ -S "$scratch/runtime/wayland-live" ] && break; sleep 0.1; done

# run ENV... -- ARGS...: the program in a bare environment of ENV.
run() {
    local env=()
    while [ "$1" != -- ]; do env+=("$1"); shift; done
    shift
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$scratch/runtime" \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "${env[@]}" \
        timeout -s KILL 60 "$program" "$@" >"$scratch/out" 2>"$scratch/err"
    echo $?
}
check() { # WHAT CONDITION...
    local what=$1
    shift
    if ! "$@"; then
        echo "FAIL: $what" >&2
        echo "  stdout: $(cat "$scratch/out")" >&2
        echo "  stderr: $(cat "$scratch/err")" >&2
        failures=$((failures + 1))
    fi
}
has() { grep -qF -- "$2" "$scratch/$1"; }
empty() { [ ! -s "$scratch/$1" ]; }
lacks() { ! grep -qF -- "$2" "$scratch/$1"; }

nbsp=$'\u00a0'
usage="Utilisation${nbsp}: vorlane [OPTION]... [FICHIER.flv]..."
no_display="vorlane${nbsp}: il faut une session graphique (X11 ou Wayland)"

# A compositor answers but Qt's Wayland platform is not installed: Qt would
# go on to X11 and abort. Where it is installed, Qt is the judge.
wayland_row="-- --version|0|out|Vorlane 0.1"
if ! compgen -G "/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)/qt6/plugins/platforms/libqwayland*" >/dev/null; then
    wayland_row="WAYLAND_DISPLAY=wayland-live -- |1|err|vorlane${nbsp}: la session Wayland demande le paquet qt6-wayland"
fi

# The answers that need no display: ENV -- ARGS | status | stream | text.
while IFS='|' read -r envargs status stream text; do
    read -ra words <<<"$envargs"
    got=$(run "${words[@]}")
    check "'$envargs' exits with $got, want $status" [ "$got" = "$status" ]
    check "'$envargs' says '$text' on $stream" has "$stream" "$text"
    other=out
    [ "$stream" = out ] && other=err
    check "'$envargs' writes nothing on std$other" empty "$other"
done <<EOF2
-- --help|0|out|$usage
-- -h|0|out|$usage
DISPLAY=:$free -- --help foo.flv|0|out|--version  affiche la version et la licence
-- --version|0|out|Vorlane 0.1
-- --version|0|out|Licence GPL-3.0-or-later${nbsp}: GNU GPL version 3 ou ultérieure
-- -style fusion --help|0|out|$usage
-- --platform offscreen -stylesheet=a.qss --version|0|out|Vorlane 0.1
-- --bogus|2|err|vorlane${nbsp}: option inconnue «${nbsp}--bogus${nbsp}»
-- -x a.flv|2|err|option inconnue «${nbsp}-x${nbsp}»
-- a.flv -platformx offscreen|2|err|Essayez «${nbsp}vorlane --help${nbsp}»
-- |1|err|$no_display
-- a.flv -- --help|1|err|$no_display
-- -- --bogus|1|err|$no_display
DISPLAY=:$free -- |1|err|$no_display
-- -display :$free|1|err|$no_display
DISPLAY=:$free QT_QPA_PLATFORM=xcb -- |1|err|$no_display
WAYLAND_DISPLAY=wayland-none -- |1|err|$no_display
XDG_SESSION_TYPE=wayland WAYLAND_DISPLAY=wayland-none -- |1|err|$no_display
QT_QPA_PLATFORM=xcb WAYLAND_DISPLAY=wayland-live -- |1|err|$no_display
$wayland_row
DISPLAY=:$free -- -platform wayland;xcb|1|err|$no_display
EOF2

# Without a display, the sentence is the whole of what is said.
got=$(run DISPLAY=:$free --)
check "no display: one line on stderr, got $(wc -l <"$scratch/err")" [ "$(wc -l <"$scratch/err")" = 1 ]
check "no display: '$(cat "$scratch/err")' does not say how to start it" \
    has err "lancez Vorlane depuis le menu des applications de votre bureau"
check "no display: exits with $got (134 is Qt's abort)" [ "$got" = 1 ]

# Platforms without a display still start: the window runs until it is
# killed, and nothing is said of a graphical session.
for envargs in "QT_QPA_PLATFORM=offscreen --" "DISPLAY=:$free -- -platform offscreen"; do
    read -ra words <<<"$envargs"
    env=() args=()
    seen=
    for w in "${words[@]}"; do
        if [ "$w" = -- ]; then seen=1; elif [ -n "$seen" ]; then args+=("$w"); else env+=("$w"); fi
    done
    env -i PATH=/usr/bin:/bin LANG=C.UTF-8 XDG_RUNTIME_DIR="$scratch/runtime" \
        DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "${env[@]}" \
        timeout -s TERM 5 "$program" "${args[@]}" >"$scratch/out" 2>"$scratch/err"
    got=$?
    check "'$envargs' ended by itself with $got; it should run until stopped" [ "$got" = 124 ]
    check "'$envargs' spoke of a session" lacks err "session graphique"
done

[ $failures = 0 ] || { echo "$failures checks failed" >&2; exit 1; }
echo "command line: every check held"
