#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the Debian packages with dpkg-buildpackage from a copy of the tree's
# files (git's tracked and new ones, not the ignored), so that the build
# starts from a clean tree and writes nothing beside it.
# Usage: build_deb.sh SOURCE_ROOT OUT_DIR [dpkg-buildpackage options...]
# The packages land in OUT_DIR, the log in OUT_DIR/build.log.
set -euo pipefail

root=$(cd "$1" && pwd) out=$2
shift 2
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
tree=$out/vorlane-$version
rm -rf "$out"
mkdir -p "$tree"
if [ -e "$root/.git" ]; then
    # Files deleted but not yet committed are listed too: tar passes over them.
    (cd "$root" && git ls-files -z -co --exclude-standard) |
        tar -C "$root" --null -T - --ignore-failed-read -cf - 2>/dev/null | tar -C "$tree" -xf -
else
    tar -C "$root" --exclude='./build*' --exclude='./obj-*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
fi
cd "$tree"
status=0
dpkg-buildpackage "$@" >"$out/build.log" 2>&1 || status=$?
if [ $status != 0 ]; then
    tail -n 60 "$out/build.log" >&2
    echo "dpkg-buildpackage failed ($status); the whole log: $out/build.log" >&2
    exit $status
fi
