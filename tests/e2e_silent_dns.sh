#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window while a host name is looked up and the name server never
# answers: inside network and mount namespaces whose resolv.conf names a
# silent name server on loopback, the shipped program is driven with xdotool
# through a download click; during the lookup the other tabs are clicked and
# must show, and once the resolver gives up a box says so and, once it is
# closed, the button works again.
# Usage: e2e_silent_dns.sh PROGRAM WORKDIR SCREENSHOT.png CLOSER
# Exit 77 (skipped) when this machine cannot make the namespaces.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$1 workdir=$2 shot=$3 closer=$4
# The resolver's wait for the one query, in seconds: long enough that a
# loaded machine still switches the tabs inside it, while a window frozen
# for the lookup could not.
resolver_seconds=20
skip() { echo "e2e_silent_dns: skipped: $*"; exit 77; }
fail() { echo "e2e_silent_dns: $*" >&2; exit 1; }

# shellcheck source=namespace.sh
. "$here/namespace.sh"
case "${VORLANE_E2E_STAGE:-}" in
"") enter_namespaces "$@" ;;
net)
    loopback_up
    printf '127.0.0.1 localhost\n' >"$workdir/hosts"
    printf 'nameserver 127.0.0.1\noptions timeout:%s attempts:1\n' "$resolver_seconds" \
        >"$workdir/resolv.conf"
    printf 'hosts: files dns\n' >"$workdir/nsswitch.conf"
    for f in hosts resolv.conf nsswitch.conf; do
        mount --bind "$workdir/$f" "/etc/$f"
    done
    enter_x_stage "$@"
    ;;
esac

# Inside the namespaces.
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
# shellcheck source=xvfb.sh
. "$here/xvfb.sh"
# shellcheck source=youtube_page.sh
. "$here/youtube_page.sh"
start_xvfb "$workdir/display" || fail "no X server"
pids+=("$xvfb_pid")

# Reads every query over UDP and TCP, answers none, notes each in queries.
python3 - "$workdir" <<'PY' &
import os, select, socket, sys
work = sys.argv[1]
udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
udp.bind(("127.0.0.1", 53))
tcp = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
tcp.bind(("127.0.0.1", 53))
tcp.listen(8)
open(os.path.join(work, "dns.ready"), "w").close()
streams = []
while True:
    ready, _, _ = select.select([udp, tcp] + streams, [], [])
    for s in ready:
        if s is tcp:
            streams.append(tcp.accept()[0])
            continue
        data = s.recv(4096)
        if not data and s is not udp:
            streams.remove(s)
            s.close()
            continue
        with open(os.path.join(work, "queries"), "a") as f:
            f.write("query\n")
PY
pids+=($!)
for _ in $(seq 50); do
    [ -e "$workdir/dns.ready" ] && break
    sleep 0.1
done
[ -e "$workdir/dns.ready" ] || fail "the name server did not start"

(cd "$workdir" && exec "$program") &
app=$!
pids+=($app)

wid=$(find_window '^Vorlane :: 0\.1$' "$app") || fail "no main window"
sleep 0.5 # first paint
read -r wx wy < <(window_position "$wid")
show_youtube_page "$wid"
start_download 'http://www.youtube.com/watch?v=QjA5faZF1A8' "$workdir/download/clip.flv"

for _ in $(seq 100); do
    [ -s "$workdir/queries" ] && break
    sleep 0.05
done
[ -s "$workdir/queries" ] || fail "the lookup never reached the name server"
asked=$(date +%s%N)
ms_since_query() { echo $((($(date +%s%N) - asked) / 1000000)); }

# During the lookup, with the download button disabled, the tabs answer.
tabs_round_trip "$wid" "$shot" "the lookup"
switched=$(ms_since_query)
[ "$(ms_since_query)" -lt $((resolver_seconds * 1000 - 1000)) ] ||
    fail "tabs switched only $(ms_since_query) ms after the query, past the lookup"

# Once the resolver gives up, the click ends with a box saying that the name
# server did not answer; Enter closes it, and the button opens the dialog again.
box=
for _ in $(seq $((resolver_seconds * 4 + 120))); do
    box=$(xdotool search --onlyvisible --name '^Vorlane$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    sleep 0.25
done
[ -n "$box" ] || fail "no box told that the lookup had failed"
told=$(ms_since_query)
[ "$told" -ge $((resolver_seconds * 1000 - 1000)) ] ||
    fail "the box came $told ms after the query, before the resolver gave up"
import -window "$box" "${shot%.png}-box.png"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key --clearmodifiers Return
window_gone '^Vorlane$' || fail "Enter did not close the box"
dialog=
for _ in $(seq 60); do
    xdotool mousemove "$bx" "$by" click 1
    dialog=$(xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | head -1 || true)
    [ -n "$dialog" ] && break
    sleep 0.5
done
[ -n "$dialog" ] || fail "the download button never worked again"
ended=$(ms_since_query)
[ "$ended" -ge $((resolver_seconds * 1000 - 1000)) ] ||
    fail "the click ended $ended ms after the query, before the resolver gave up"
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers Escape
window_gone '^Save As$' || fail "Escape did not close the save dialog"
[ ! -e "$workdir/download/clip.flv" ] || fail "a file was created for a failed lookup"

close_window "$closer" "$wid" "$app" || fail "closing the window"
echo "e2e_silent_dns: tabs switched ${switched} ms into the lookup, box after ${told} ms," \
    "button again after ${ended} ms; screenshots in $shot and ${shot%.png}-box.png"
