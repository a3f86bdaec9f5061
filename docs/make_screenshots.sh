#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Takes the README's pictures of the three pages: starts the built program
# under a private X server (Xvfb), clicks each tab and saves the window as a PNG.
# Usage: docs/make_screenshots.sh [PROGRAM]   (default: build/vorlane)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)

program=${1:-$here/../build/vorlane}
fail() { echo "screenshots: $*" >&2; exit 1; }
[ -x "$program" ] || fail "no program at $program; build it first (make)"

# shellcheck source=../tests/xvfb.sh
. "$(dirname "$0")/../tests/xvfb.sh"

scratch=$(mktemp -d)
pid= xvfb_pid=
trap 'kill $pid $xvfb_pid 2>/dev/null || true; rm -rf "$scratch"' EXIT
start_xvfb "$scratch/display"
"$program" &
pid=$!

wid=$(find_window '^Vorlane :: 0\.1$' "$pid") || fail "no main window"

# Pixels of one colour in a picture, within a small tolerance.
count() {
    convert "$1" -alpha off -fuzz 6% -fill black +opaque "$2" -fill white -opaque "$2" \
        -colorspace Gray -format '%[fx:round(mean*w*h)]' info:
}

# Each page shows itself by a colour of its own: the warm sky of the About
# picture, the red caption of the download button. The tab centres are those
# of the tab bar at the window's designed font.
shoot() { # PAGE X Y
    local out=$here/$1.png
    if [ "$2" != - ]; then
        xdotool mousemove --window "$wid" "$2" "$3" click 1
        xdotool mousemove --window "$wid" 300 180 # leave no hover highlight on the tab
    fi
    sleep 0.5
    # No time chunks: a second run over an unchanged window writes the same bytes.
    import -window "$wid" -define png:exclude-chunks=date,time "$out"
    local warm red
    warm=$(count "$out" 'rgb(250,200,120)') red=$(count "$out" 'rgb(255,0,0)')
    case $1 in
    about) [ "$warm" -ge 100 ] || fail "About page not in front ($warm warm pixels)" ;;
    youtube) [ "$red" -ge 20 ] && [ "$warm" -lt 100 ] || fail "YouTube page not in front" ;;
    convertir) [ "$red" -lt 20 ] && [ "$warm" -lt 100 ] || fail "Convertir page not in front" ;;
    esac
    echo "screenshots: $out"
}

shoot about - -      # the page shown at start
shoot convertir 48 20
shoot youtube 125 20
