#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Starts the shipped program under a fresh Xvfb, checks its window from the
# outside, keeps a screenshot, and closes it as a window manager would.
# Usage: smoke_xvfb.sh PROGRAM SCREENSHOT.png CLOSER
set -euo pipefail

program=$1 shot=$2 closer=$3
fail() { echo "smoke: $*" >&2; exit 1; }

# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
scratch=$(mktemp -d)
pid= xvfb_pid=
trap 'kill $pid 2>/dev/null || true; kill $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
start_xvfb "$scratch/display" || fail "no X server"

"$program" &
pid=$!

wid=$(find_window '^Vorlane :: 0\.1$' "$pid") || fail "no main window"

info=$(xwininfo -id "$wid")
field() { sed -n "s/^ *$1: *//p" <<<"$info"; }
grep -q '"Vorlane :: 0.1"' <<<"$info" || fail "title: $info"
[ "$(field Width)" = 341 ] || fail "client width $(field Width), want 341"
[ "$(field Height)" = 188 ] || fail "client height $(field Height), want 188"
# No window manager here, so the client's corner is the window's corner.
[ "$(field 'Absolute upper-left X')" = 198 ] || fail "left $(field 'Absolute upper-left X')"
[ "$(field 'Absolute upper-left Y')" = 118 ] || fail "top $(field 'Absolute upper-left Y')"

sleep 0.5 # let the first paint finish
import -window "$wid" "$shot"

# The About page is in front when its picture's warm sky shows.
warm=$(convert "$shot" -alpha off -fuzz 6% -fill black +opaque 'rgb(250,200,120)' \
    -fill white -opaque 'rgb(250,200,120)' -colorspace Gray -format '%[fx:round(mean*w*h)]' info:)
[ "$warm" -ge 100 ] || fail "About picture not visible ($warm warm pixels)"

close_window "$closer" "$wid" "$pid" || fail "closing the window"
pid=
echo "smoke: window ok, screenshot in $shot"
