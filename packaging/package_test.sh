#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian packages as dpkg-buildpackage makes them from a clean copy of
# the tree, source and binary, and lintian's word on them: no error and no
# warning. The program alone is built (the nocheck profile): this suite is
# its check. The packages stay in SCRATCH for the tests that install them.
# Usage: package_test.sh SOURCE_ROOT SCRATCH
set -euo pipefail

root=$1 scratch=$2
fail() { echo "package: $*" >&2; exit 1; }

jobs=$(nproc)
[ "$jobs" -le 2 ] || jobs=2
DEB_BUILD_OPTIONS="nocheck parallel=$jobs" DEB_BUILD_PROFILES=nocheck \
    "$(dirname "$0")/build_deb.sh" "$root" "$scratch" -us -uc
shopt -s nullglob
changes=("$scratch"/vorlane_*.changes)
debs=("$scratch"/vorlane_*.deb)
[ ${#changes[@]} = 1 ] || fail "want one .changes, found: ${changes[*]:-none}"
[ ${#debs[@]} = 1 ] || fail "want one .deb, found: ${debs[*]:-none}"
arch=$(dpkg --print-architecture)
[ "$(basename "${debs[0]}")" = "vorlane_0.1_$arch.deb" ] || fail "file name $(basename "${debs[0]}")"
grep -q '^ [0-9a-f]\{64\} .* vorlane_0.1.dsc$' "${changes[0]}" || fail "the .changes lists no source package"

# Overrides are shown (O:), so that one that hides a real fault is seen here;
# shown, they would count for --fail-on, so the tags are counted instead and
# the status tells only that lintian itself ran.
report=$scratch/lintian.txt
status=0
lintian -i --show-overrides --fail-on none --allow-root "${changes[0]}" >"$report" 2>&1 ||
    status=$?
cat "$report"
checked=$(lintian --allow-root --print-version)
errors=$(grep -c '^E: ' "$report" || true)
warnings=$(grep -c '^W: ' "$report" || true)
echo "package: lintian $checked on $(basename "${changes[0]}"): $errors errors, $warnings warnings"
[ "$errors" = 0 ] && [ "$warnings" = 0 ] || fail "lintian: $errors errors, $warnings warnings"
[ $status = 0 ] || fail "lintian exited with $status"
