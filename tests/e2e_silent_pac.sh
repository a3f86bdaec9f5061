#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window while the desktop's automatic proxy configuration names a PAC
# file on a server that accepts and never answers. The session says it is
# GNOME only by XDG_CURRENT_DESKTOP, and GNOME's proxy settings ("auto" and
# the PAC address) sit in a private GSettings key file. Inside network and
# mount namespaces the shipped program is driven with xdotool: a download
# click, then Escape while libproxy waits for the PAC file, which must end the
# click without a box and long before the lookup's limit; then a second
# click, during which the tabs are clicked and must show, and which ends with
# a box once the limit has passed.
# Usage: e2e_silent_pac.sh PROGRAM WORKDIR SCREENSHOT.png CLOSER
# Exit 77 (skipped) when this machine cannot make the namespaces or lacks
# libproxy's GSettings module.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$1 workdir=$2 shot=$3 closer=$4
# The client's limit for a proxy lookup, in seconds.
lookup_seconds=10
pac_port=8080
skip() { echo "e2e_silent_pac: skipped: $*"; exit 77; }
fail() { echo "e2e_silent_pac: $*" >&2; exit 1; }

[ -n "$(ls /usr/lib/*/libproxy/*/modules/config_gnome3.so 2>/dev/null)" ] ||
    skip "libproxy1-plugin-gsettings is not installed"

# shellcheck source=namespace.sh
. "$here/namespace.sh"
case "${VORLANE_E2E_STAGE:-}" in
"") enter_namespaces "$@" ;;
net)
    loopback_up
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

# Accepts every connection, reads what comes, answers nothing; notes each
# connection in connections.
python3 - "$workdir" "$pac_port" <<'PY' &
import os, select, socket, sys
work, port = sys.argv[1], int(sys.argv[2])
server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", port))
server.listen(8)
open(os.path.join(work, "pac.ready"), "w").close()
held = []
while True:
    ready, _, _ = select.select([server] + held, [], [])
    for s in ready:
        if s is server:
            held.append(server.accept()[0])
            with open(os.path.join(work, "connections"), "a") as f:
                f.write("connection\n")
        elif not s.recv(4096):
            held.remove(s)
            s.close()
PY
pids+=($!)
for _ in $(seq 50); do
    [ -e "$workdir/pac.ready" ] && break
    sleep 0.1
done
[ -e "$workdir/pac.ready" ] || fail "the PAC server did not start"

# GNOME's proxy settings, in a key file that only this program reads.
mkdir -p "$workdir/config/glib-2.0/settings"
printf "[system/proxy]\nmode='auto'\nautoconfig-url='http://127.0.0.1:%s/proxy.pac'\n" \
    "$pac_port" >"$workdir/config/glib-2.0/settings/keyfile"

(cd "$workdir" && exec env -u DESKTOP_SESSION -u GNOME_DESKTOP_SESSION_ID -u KDE_FULL_SESSION \
    -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY -u no_proxy \
    XDG_CURRENT_DESKTOP=GNOME GSETTINGS_BACKEND=keyfile XDG_CONFIG_HOME="$workdir/config" \
    "$program") &
app=$!
pids+=($app)

wid=$(find_window '^Vorlane :: 0\.1$' "$app") || fail "no main window"
sleep 0.5 # first paint
read -r wx wy < <(window_position "$wid")
show_youtube_page "$wid"
address='http://www.youtube.com/watch?v=QjA5faZF1A8'

# Escape while libproxy waits for the PAC file: the click ends without a
# box, and the button opens the dialog again, long before the limit.
start_download "$address" "$workdir/download/clip.flv"
for _ in $(seq 100); do
    [ -s "$workdir/connections" ] && break
    sleep 0.05
done
[ -s "$workdir/connections" ] ||
    fail "libproxy never asked the PAC server (GNOME's settings not read?)"
asked=$(date +%s%N)
ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }
xdotool windowfocus --sync "$wid" 2>/dev/null || true
xdotool key --clearmodifiers Escape
dialog=
for _ in $(seq 60); do
    [ -n "$(xdotool search --onlyvisible --name '^Vorlane$' 2>/dev/null || true)" ] &&
        fail "a box came after Escape: the click was not cancelled"
    xdotool mousemove "$bx" "$by" click 1
    dialog=$(xdotool search --onlyvisible --name '^Save As$' 2>/dev/null | head -1 || true)
    [ -n "$dialog" ] && break
    sleep 0.1
done
[ -n "$dialog" ] || fail "the download button never worked again after Escape"
cancelled=$(ms_since "$asked")
[ "$cancelled" -lt $((lookup_seconds * 1000 - 1000)) ] ||
    fail "the click ended $cancelled ms into the lookup: Escape waited for the limit"

# The dialog that the button opened starts a second click, which waits for
# the limit (the first lookup still holds libproxy); the tabs answer
# meanwhile.
sleep 0.5
read -r dx dy < <(window_position "$dialog")
xdotool mousemove $((dx + 20)) $((dy + 20))
xdotool windowfocus --sync "$dialog" 2>/dev/null || true
xdotool key --clearmodifiers ctrl+a
xdotool type --delay 5 "$workdir/download/clip.flv"
xdotool key Return
window_gone '^Save As$' || fail "the save dialog did not close"
started=$(date +%s%N)
tabs_round_trip "$wid" "$shot" "the lookup"
switched=$(ms_since "$started")
[ "$(ms_since "$started")" -lt $((lookup_seconds * 1000 - 1000)) ] ||
    fail "tabs switched only $(ms_since "$started") ms into the lookup, past its limit"

box=
for _ in $(seq 120); do
    box=$(xdotool search --onlyvisible --name '^Vorlane$' 2>/dev/null | head -1 || true)
    [ -n "$box" ] && break
    sleep 0.25
done
[ -n "$box" ] || fail "no box told that the proxy configuration did not answer"
told=$(ms_since "$started")
[ "$told" -ge $((lookup_seconds * 1000 - 1000)) ] ||
    fail "the box came $told ms into the lookup, before its limit"
import -window "$box" "${shot%.png}-box.png"
xdotool windowfocus --sync "$box" 2>/dev/null || true
xdotool key --clearmodifiers Return
window_gone '^Vorlane$' || fail "Enter did not close the box"
[ ! -e "$workdir/download/clip.flv" ] || fail "a file was created for a failed lookup"

close_window "$closer" "$wid" "$app" || fail "closing the window"
echo "e2e_silent_pac: Escape ended the click ${cancelled} ms into the lookup; tabs switched" \
    "${switched} ms into the second, box after ${told} ms; screenshots in $shot and" \
    "${shot%.png}-box.png"
