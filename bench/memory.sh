#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Memory left behind per download: COUNT downloads (100 by default) in one
# run of the real window on Qt's offscreen platform, against a stand-in for
# the video site on loopback. Prints the resident memory and the open
# descriptors after the 5th and the last download as a table, with the growth
# in all and per download (the aim: under 1 KiB a download, descriptors
# flat). Not part of the tests; bench/run.sh runs it unless MEMORY=no.
#
#   sh bench/memory.sh                  # BUILD_DIR=build, COUNT=100, SIZE=1048576
#   COUNT=20 SIZE=65536 sh bench/memory.sh
#   EVERY=25 COUNT=400 sh bench/memory.sh              # also prints the raw points
#   WRAP="heaptrack -o /tmp/mem" sh bench/memory.sh   # under a memory profiler
set -eu

BUILD=${BUILD_DIR:-build}
COUNT=${COUNT:-100}
SIZE=${SIZE:-1048576}
EVERY=${EVERY:-0}
WRAP=${WRAP:-}
case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
here=$(cd "$(dirname "$0")" && pwd)
[ -x "$BUILD/bench/memory_bench" ] || { echo "memory.sh: $BUILD/bench/memory_bench is missing; build first" >&2; exit 1; }

work=$(mktemp -d /dev/shm/vorlane-memory.XXXXXX)
site_pid=
cleanup() {
    # The site ends by the signal; that is not the script's status.
    if [ -n "$site_pid" ]; then
        kill "$site_pid" 2>/dev/null || :
        wait "$site_pid" 2>/dev/null || :
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
mkdir "$work/out" "$work/config" "$work/xdg"
chmod 700 "$work/xdg"
# A folder as a user's is: the save dialog lists a file, with its size and
# date, from the first download on (each download's own file is removed).
head -c 300000 /dev/zero >"$work/out/earlier.flv"

python3 "$here/memory_site.py" "$work" "$SIZE" &
site_pid=$!
tries=0
until [ -s "$work/port" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "memory.sh: the site did not start" >&2; exit 1; }
    sleep 0.1
done

echo "Memory: $COUNT downloads of $SIZE bytes through the window..." >&2
# A settings folder of its own: the file dialog starts without a history.
(cd "$work/out" && env QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$work/config" \
    XDG_RUNTIME_DIR="$work/xdg" $WRAP "$BUILD/bench/memory_bench" localhost "$(cat "$work/port")" \
    "$work/expected.flv" "$COUNT" "$EVERY") >"$work/points"
[ "$EVERY" = 0 ] || { echo "downloads rss heap-in-use heap-free descriptors anon file threads" >&2; cat "$work/points" >&2; }

awk -v count="$COUNT" '
{ rss[$1] = $2; used[$1] = $3; free[$1] = $4; fds[$1] = $5; anon[$1] = $6; threads[$1] = $8 }
function row(name, k) {
    printf "| %s | %d | %d | %d | %d | %d | %d |\n", name, rss[k], anon[k], used[k], free[k], fds[k], threads[k]
}
END {
    n = count - 5
    printf "\n| %d downloads through the window | RSS KiB | anonymous KiB | heap in use KiB | heap free KiB | descriptors | threads |\n", count
    printf "|---|---:|---:|---:|---:|---:|---:|\n"
    row("after the 5th", 5)
    row("after the " count "th", count)
    printf "| growth in all | %d | %d | %d | %d | %d | %d |\n", rss[count] - rss[5], anon[count] - anon[5],
        used[count] - used[5], free[count] - free[5], fds[count] - fds[5], threads[count] - threads[5]
    printf "| growth per download | %.2f | %.2f | %.2f | %.2f | %d | %d |\n", (rss[count] - rss[5]) / n,
        (anon[count] - anon[5]) / n, (used[count] - used[5]) / n, (free[count] - free[5]) / n,
        fds[count] - fds[5], threads[count] - threads[5]
}' "$work/points"
