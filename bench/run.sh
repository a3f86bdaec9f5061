#!/bin/sh
# Side-by-side download and start-up figures; `make bench` runs this after
# the build. Everything it starts and writes lives in one tmpfs folder and
# goes away when it ends.
set -eu

BUILD=${BUILD_DIR:-build}
RUNS=${RUNS:-5}
BIG=$((1024 * 1024 * 1024))
SMALL=$((16 * 1024 * 1024))

case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
for program in bench/download_bench bench/measure bench/startup_probe bench/bare_window bench/text_window vorlane; do
    [ -x "$BUILD/$program" ] || { echo "run.sh: $BUILD/$program is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d /dev/shm/vorlane-bench.XXXXXX)
nginx_pid= xvfb_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# nginx's workers run as nobody and must read the files.
chmod 755 "$work"
mkdir "$work/www" "$work/out" "$work/tmp" "$work/xdg"
chmod 700 "$work/xdg"
export XDG_RUNTIME_DIR="$work/xdg"

echo "Preparing the 1 GiB and 16 MiB files on tmpfs..." >&2
head -c $BIG /dev/urandom >"$work/www/big.bin"
head -c $SMALL /dev/urandom >"$work/www/small.bin"
chmod 644 "$work/www/"*.bin

port=18080
while ss -ltnH "sport = :$port" | grep -q .; do port=$((port + 1)); done
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/error.log;
pid $work/nginx.pid;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/tmp/body;
    proxy_temp_path $work/tmp/proxy;
    fastcgi_temp_path $work/tmp/fastcgi;
    uwsgi_temp_path $work/tmp/uwsgi;
    scgi_temp_path $work/tmp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
tries=0
until curl -sf -o /dev/null "http://127.0.0.1:$port/small.bin"; do
    tries=$((tries + 1))
    [ $tries -lt 50 ] || { echo "run.sh: nginx did not start" >&2; cat "$work/error.log" >&2; exit 1; }
    sleep 0.1
done
base=http://127.0.0.1:$port
out=$work/out/file

# One line per run: tool wall cpu rss
measure() {
    tool=$1
    shift
    rm -f "$out"
    printf '%s %s\n' "$tool" "$("$BUILD/bench/measure" "$@")" >>"$work/results"
    rm -f "$out"
}
run_big() {
    case $1 in
    download_bench) measure "$1" "$BUILD/bench/download_bench" "$base/big.bin" "$out" ;;
    download_bench--copy) measure "$1" "$BUILD/bench/download_bench" "$base/big.bin" "$out" --copy ;;
    download_bench--window) measure "$1" "$BUILD/bench/download_bench" "$base/big.bin" "$out" --window ;;
    curl) measure "$1" curl -s -o "$out" "$base/big.bin" ;;
    wget) measure "$1" wget -q -O "$out" "$base/big.bin" ;;
    wget2) measure "$1" wget2 -q -O "$out" "$base/big.bin" ;;
    # One connection, as the others; no preallocation, which the others do not do either.
    aria2c) measure "$1" aria2c -q --allow-overwrite=true --auto-file-renaming=false \
        --file-allocation=none -d "$(dirname "$out")" -o "$(basename "$out")" "$base/big.bin" ;;
    esac
}
tools="download_bench download_bench--copy download_bench--window curl wget wget2 aria2c"

echo "Downloads: one warm-up round, then $RUNS alternating rounds of 1 GiB..." >&2
for tool in $tools; do run_big "$tool"; done
: >"$work/results"
i=0
while [ $i -lt "$RUNS" ]; do
    for tool in $tools; do run_big "$tool"; done
    measure small "$BUILD/bench/download_bench" "$base/small.bin" "$out"
    i=$((i + 1))
done

echo "Start-up: $RUNS alternating rounds under Xvfb..." >&2
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
tries=0
until [ -s "$work/display" ]; do
    tries=$((tries + 1))
    [ $tries -lt 100 ] || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
    sleep 0.1
done
export DISPLAY=:$(cat "$work/display")
unset QT_QPA_PLATFORM
probe() {
    printf '%s %s\n' "$1" "$("$BUILD/bench/startup_probe" "$2" "$3")" >>"$work/startup"
}
probe warmup "Vorlane :: 0.1" "$BUILD/vorlane" && probe warmup "Bare :: 0.1" "$BUILD/bench/bare_window"
probe warmup "Text :: 0.1" "$BUILD/bench/text_window"
: >"$work/startup"
i=0
while [ $i -lt "$RUNS" ]; do
    probe vorlane "Vorlane :: 0.1" "$BUILD/vorlane"
    probe bare "Bare :: 0.1" "$BUILD/bench/bare_window"
    probe text "Text :: 0.1" "$BUILD/bench/text_window"
    i=$((i + 1))
done

awk -v runs="$RUNS" -v tools="$tools" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return n % 2 ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
}
FNR == 1 { file++ }
file == 1 {
    k = ++n[$1]; wall[$1, k] = $2; cpu[$1, k] = $3; rss[$1, k] = $4
    w[$1] = w[$1] " " $2; c[$1] = c[$1] " " $3; r[$1] = r[$1] " " $4
}
file == 2 { s[$1] = s[$1] " " $2; ns[$1]++ }
END {
    count = split(tools, list, " ")
    printf "| 1 GiB over loopback (median of %d) | wall s | CPU s | peak RSS KiB | wall / curl | CPU / curl |\n", runs
    printf "|---|---:|---:|---:|---:|---:|\n"
    for (t = 1; t <= count; t++) {
        tool = list[t]; rw = rc = ""
        for (k = 1; k <= n[tool]; k++) {
            rw = rw " " wall[tool, k] / wall["curl", k]
            rc = rc " " cpu[tool, k] / cpu["curl", k]
        }
        name = tool; sub(/--/, " --", name)
        printf "| %s | %.3f | %.3f | %d | %.2f | %.2f |\n", name, median(w[tool], n[tool]),
            median(c[tool], n[tool]), median(r[tool], n[tool]), median(rw, n[tool]), median(rc, n[tool])
    }
    big = median(r["download_bench"], n["download_bench"]); small = median(r["small"], n["small"])
    printf "\n| download_bench peak RSS | KiB |\n|---|---:|\n"
    printf "| 16 MiB file | %d |\n| 1 GiB file | %d |\n| difference | %d |\n", small, big, big - small
    v = median(s["vorlane"], ns["vorlane"]); b = median(s["bare"], ns["bare"]); x = median(s["text"], ns["text"])
    printf "\n| start-up until the window is mapped (median of %d) | ms | / bare | / one line of text |\n|---|---:|---:|---:|\n", runs
    printf "| build/vorlane | %.1f | %.2f | %.2f |\n", v * 1000, v / b, v / x
    printf "| bare Qt window | %.1f | 1.00 | %.2f |\n", b * 1000, b / x
    printf "| bare Qt window with one line of text | %.1f | %.2f | 1.00 |\n", x * 1000, x / b
}' "$work/results" "$work/startup"
