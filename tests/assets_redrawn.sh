#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# The committed pictures are exactly what assets/make_assets.py draws: running
# it into a scratch folder gives the same files, byte for byte, and no others.
# Usage: assets_redrawn.sh ASSETS_DIR SCRATCH_DIR
set -eu
assets=$1 scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
python3 "$assets/make_assets.py" "$scratch"
drawn=$(cd "$scratch" && find . -type f | sort)
[ -n "$drawn" ] || { echo "make_assets.py drew nothing" >&2; exit 1; }
status=0
for f in $drawn; do
    cmp "$assets/$f" "$scratch/$f" || status=1
done
committed=$(cd "$assets" && find . -type f \( -name '*.png' -o -name '*.svg' -o -name '*.ico' \
    -o -name '*.bmp' -o -name '*.jpg' -o -name '*.manifest' \) | sort)
[ "$committed" = "$drawn" ] || { echo "pictures that the script does not draw:"; \
    echo "$committed" | grep -vxF "$drawn"; status=1; } >&2
exit $status
