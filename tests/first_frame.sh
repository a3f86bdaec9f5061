#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The first frame that the shipped program draws after its window maps is the
# window as it stays: the About page in front, with its picture. Nothing that
# the start-up leaves for later may show.
# Usage: first_frame.sh PROGRAM FIRST_FRAME_PROBE OUT_DIR
set -euo pipefail

program=$1 probe=$2 out=$3
fail() { echo "first_frame: $*" >&2; exit 1; }

# shellcheck source=xvfb.sh
. "$(dirname "$0")/xvfb.sh"
rm -rf "$out"
mkdir -p "$out"
xvfb_pid=
trap 'kill $xvfb_pid 2>/dev/null || true' EXIT
start_xvfb "$out/display" || fail "no X server"
export XDG_RUNTIME_DIR=$out/xdg
mkdir -m 700 "$XDG_RUNTIME_DIR"

"$probe" "Vorlane :: 0.1" "$out/first.ppm" "$out/later.ppm" "$program" || fail "no first frame"
convert "$out/first.ppm" "$out/first.png"
convert "$out/later.ppm" "$out/later.png"

# The About picture's warm sky, in the first frame already.
warm=$(convert "$out/first.png" -alpha off -fuzz 6% -fill black +opaque 'rgb(250,200,120)' \
    -fill white -opaque 'rgb(250,200,120)' -colorspace Gray -format '%[fx:round(mean*w*h)]' info:)
[ "$warm" -ge 100 ] || fail "About picture not in the first frame ($warm warm pixels); see $out"

# compare prints the count of differing pixels, and exits 1 when there are any.
differing=$(compare -metric AE "$out/first.png" "$out/later.png" "$out/difference.png" 2>&1) || true
[ "$differing" = 0 ] || fail "the first frame differs from the window a second later in $differing pixels; see $out"
echo "first_frame: the first frame is the window as it stays"
