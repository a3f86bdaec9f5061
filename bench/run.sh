#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Side-by-side download and start-up figures; `make bench` runs this after
# the build. Everything it starts and writes lives in one tmpfs folder and
# goes away when it ends.
#
# TOOLS picks the download rows (default: all of them, in this order; none:
# no download row),
# STARTUP=no leaves out the start-up figures, CONVERT=no the conversion's,
# MEMORY=no the memory left per download (bench/memory.sh), RUNS sets the
# rounds:
#   TOOLS="https:download_bench https:curl" STARTUP=no CONVERT=no sh bench/run.sh
set -eu

BUILD=${BUILD_DIR:-build}
RUNS=${RUNS:-9}
BIG=$((1024 * 1024 * 1024))
SMALL=$((16 * 1024 * 1024))
all_tools="download_bench download_bench--copy download_bench--window curl wget wget2 aria2c splice_floor"
all_tools="$all_tools https:download_bench https:curl https:tls_floor"
tools=${TOOLS:-$all_tools}
[ "$tools" = none ] && tools=
STARTUP=${STARTUP:-yes}
CONVERT=${CONVERT:-yes}
MEMORY=${MEMORY:-yes}

for tool in $tools; do
    case " $all_tools " in *" $tool "*) ;; *) echo "run.sh: no row $tool; rows: $all_tools" >&2; exit 2 ;; esac
done

case $BUILD in /*) ;; *) BUILD=$(pwd)/$BUILD ;; esac
programs=bench/measure
case " $tools " in *download_bench*) programs="$programs bench/download_bench" ;; esac
case " $tools " in *" splice_floor "*) programs="$programs bench/splice_floor" ;; esac
case " $tools " in *" https:tls_floor "*) programs="$programs bench/tls_floor" ;; esac
[ "$STARTUP" = no ] || programs="$programs bench/startup_probe bench/bare_window bench/text_window vorlane"
[ "$CONVERT" = no ] || programs="$programs bench/convert_bench"
[ "$MEMORY" = no ] || programs="$programs bench/memory_bench"
for program in $programs; do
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

# A certificate authority of its own, and a certificate from it for the
# address that the https rows use; our client trusts it through
# SSL_CERT_FILE, curl through --cacert.
mkdir "$work/tls"
cat >"$work/tls/openssl.cnf" <<CONF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = Vorlane bench CA
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:localhost, IP:127.0.0.1
authorityKeyIdentifier = keyid
CONF
(
    cd "$work/tls"
    req() { openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -config openssl.cnf "$@"; }
    req -x509 -extensions ca -keyout ca.key -out ca.crt -days 1
    req -new -subj /CN=localhost -keyout server.key -out server.csr
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -set_serial 2 -days 1 \
        -extfile openssl.cnf -extensions server -out server.crt
) >"$work/tls/openssl.log" 2>&1 || { cat "$work/tls/openssl.log" >&2; exit 1; }
ca=$work/tls/ca.crt

free_port() {
    p=$1
    while ss -ltnH "sport = :$p" | grep -q .; do p=$((p + 1)); done
    echo "$p"
}
port=$(free_port 18080)
tls_port=$(free_port $((port + 1)))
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
    server {
        listen 127.0.0.1:$tls_port ssl;
        ssl_certificate $work/tls/server.crt;
        ssl_certificate_key $work/tls/server.key;
        ssl_protocols TLSv1.3;
        root $work/www;
    }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -e "$work/error.log" &
nginx_pid=$!
tries=0
base=http://127.0.0.1:$port
tls_base=https://localhost:$tls_port
until curl -sf -o /dev/null "$base/small.bin" && curl -sf --cacert "$ca" -o /dev/null "$tls_base/small.bin"; do
    tries=$((tries + 1))
    [ $tries -lt 50 ] || { echo "run.sh: nginx did not start" >&2; cat "$work/error.log" >&2; exit 1; }
    sleep 0.1
done
echo "https: $(openssl s_client -brief -CAfile "$ca" -verify_return_error -connect "localhost:$tls_port" \
    </dev/null 2>&1 | sed -n 's/^\(Protocol version\|Ciphersuite\): //p' | tr '\n' ' ')" >&2
out=$work/out/file

# One line per run: tool wall cpu rss. A run that fails, or leaves a file of
# another size, ends the bench rather than giving a figure.
measure() {
    tool=$1 size=$2
    shift 2
    rm -f "$out"
    figures=$("$BUILD/bench/measure" "$@")
    got=$(stat -c %s "$out" 2>/dev/null || echo none)
    [ "$got" = "$size" ] || { echo "run.sh: $tool wrote $got bytes, want $size" >&2; exit 1; }
    printf '%s %s\n' "$tool" "$figures" >>"$work/results"
    rm -f "$out"
}
run_big() {
    set -- "$1" "$BIG"
    case $1 in
    download_bench) measure "$@" "$BUILD/bench/download_bench" "$base/big.bin" "$out" ;;
    download_bench--copy) measure "$@" "$BUILD/bench/download_bench" "$base/big.bin" "$out" --copy ;;
    download_bench--window) measure "$@" "$BUILD/bench/download_bench" "$base/big.bin" "$out" --window ;;
    curl) measure "$@" curl -s -o "$out" "$base/big.bin" ;;
    wget) measure "$@" wget -q -O "$out" "$base/big.bin" ;;
    wget2) measure "$@" wget2 -q -O "$out" "$base/big.bin" ;;
    # One connection, as the others; no preallocation, which the others do not do either.
    aria2c) measure "$@" aria2c -q --allow-overwrite=true --auto-file-renaming=false \
        --file-allocation=none -d "$(dirname "$out")" -o "$(basename "$out")" "$base/big.bin" ;;
    https:download_bench) measure "$@" env SSL_CERT_FILE="$ca" "$BUILD/bench/download_bench" "$tls_base/big.bin" "$out" ;;
    https:curl) measure "$@" curl -s --cacert "$ca" -o "$out" "$tls_base/big.bin" ;;
    # The floors: the least code that moves the body into the file.
    splice_floor) measure "$@" "$BUILD/bench/splice_floor" "$base/big.bin" "$out" ;;
    https:tls_floor) measure "$@" env SSL_CERT_FILE="$ca" "$BUILD/bench/tls_floor" "$tls_base/big.bin" "$out" ;;
    esac
}

echo "Downloads: one warm-up round, then $RUNS alternating rounds of 1 GiB..." >&2
for tool in $tools; do run_big "$tool"; done
: >"$work/results"
: >"$work/startup"
i=0
while [ $i -lt "$RUNS" ]; do
    for tool in $tools; do run_big "$tool"; done
    case " $tools " in *" download_bench "*)
        measure small "$SMALL" "$BUILD/bench/download_bench" "$base/small.bin" "$out" ;;
    esac
    i=$((i + 1))
done

if [ "$STARTUP" != no ]; then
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
fi

# One 60 s conversion through the program's launch (probe, encoder, report
# read to its end) against the same ffmpeg command run directly.
: >"$work/convert"
if [ "$CONVERT" != no ]; then
    echo "Conversion: $RUNS alternating rounds of a 60 s source..." >&2
    source=$work/source.flv
    ffmpeg -nostdin -y -v error -f lavfi -i testsrc2=size=960x540:rate=25:duration=60 \
        -f lavfi -i sine=sample_rate=22050:duration=60 -c:v flv -c:a libmp3lame -shortest "$source"
    old_ifs=$IFS
    IFS='
'
    set -- $("$BUILD/bench/convert_bench" "$source" "$work/out/direct" --args)
    IFS=$old_ifs
    convert_round() {
        rm -f "$work/out/launched.mpg" "$work/out/direct.mpg"
        printf 'launched %s\n' "$("$BUILD/bench/measure" "$BUILD/bench/convert_bench" "$source" "$work/out/launched")" >>"$work/convert"
        [ -s "$work/out/launched.mpg" ] || { echo "run.sh: the launched conversion wrote nothing" >&2; exit 1; }
        printf 'direct %s\n' "$("$BUILD/bench/measure" ffmpeg -nostdin "$@")" >>"$work/convert"
        [ -s "$work/out/direct.mpg" ] || { echo "run.sh: the direct conversion wrote nothing" >&2; exit 1; }
    }
    convert_round "$@"
    : >"$work/convert"
    i=0
    while [ $i -lt "$RUNS" ]; do
        convert_round "$@"
        i=$((i + 1))
    done
    rm -f "$work/out/launched.mpg" "$work/out/direct.mpg"
fi

# Memory left behind per download: 100 downloads through the real window.
: >"$work/memory"
[ "$MEMORY" = no ] || BUILD_DIR=$BUILD sh "$(dirname "$0")/memory.sh" >"$work/memory"

# Plain rows are compared with curl over http and with the splice loop,
# https rows with curl over https on the same address and with the OpenSSL
# loop; each ratio is the median of the per-round ratios.
awk -v runs="$RUNS" -v tools="$tools" -v results="$work/results" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return n % 2 ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
}
function gap() { if (printed++) printf "\n" }
function ratios(tool, base,    k, rw, rc) {
    if (!n[base]) return "- | - |"
    rw = rc = ""
    for (k = 1; k <= n[tool] && k <= n[base]; k++) {
        rw = rw " " wall[tool, k] / wall[base, k]
        rc = rc " " cpu[tool, k] / cpu[base, k]
    }
    return sprintf("%.2f | %.2f |", median(rw, k - 1), median(rc, k - 1))
}
function table(title, prefix, floor,    t, tool, base, name, header) {
    base = prefix "curl"
    for (t = 1; t <= count; t++) {
        tool = list[t]
        if ((prefix == "") == (index(tool, "https:") == 1)) continue
        if (!header++) {
            gap()
            printf "| 1 GiB %s (median of %d) | wall s | CPU s | peak RSS KiB | wall / curl | CPU / curl | wall / floor | CPU / floor |\n", title, runs
            printf "|---|---:|---:|---:|---:|---:|---:|---:|\n"
        }
        name = substr(tool, length(prefix) + 1); sub(/--/, " --", name)
        printf "| %s | %.3f | %.3f | %d | ", name, median(w[tool], n[tool]), median(c[tool], n[tool]), median(r[tool], n[tool])
        printf "%s %s\n", ratios(tool, base), ratios(tool, prefix floor)
    }
}
FILENAME == results {
    k = ++n[$1]; wall[$1, k] = $2; cpu[$1, k] = $3; rss[$1, k] = $4
    w[$1] = w[$1] " " $2; c[$1] = c[$1] " " $3; r[$1] = r[$1] " " $4
    next
}
{ s[$1] = s[$1] " " $2; ns[$1]++ }
END {
    count = split(tools, list, " ")
    table("over loopback", "", "splice_floor")
    table("over https on loopback, TLS 1.3", "https:", "tls_floor")
    if (n["small"]) {
        big = median(r["download_bench"], n["download_bench"]); small = median(r["small"], n["small"])
        gap()
        printf "| download_bench peak RSS | KiB |\n|---|---:|\n"
        printf "| 16 MiB file | %d |\n| 1 GiB file | %d |\n| difference | %d |\n", small, big, big - small
    }
    if (ns["vorlane"]) {
        v = median(s["vorlane"], ns["vorlane"]); b = median(s["bare"], ns["bare"]); x = median(s["text"], ns["text"])
        gap()
        printf "| start-up until the window is mapped (median of %d) | ms | / bare | / one line of text |\n|---|---:|---:|---:|\n", runs
        printf "| build/vorlane | %.1f | %.2f | %.2f |\n", v * 1000, v / b, v / x
        printf "| bare Qt window | %.1f | 1.00 | %.2f |\n", b * 1000, b / x
        printf "| bare Qt window with one line of text | %.1f | %.2f | 1.00 |\n", x * 1000, x / b
    }
}' "$work/results" "$work/startup"

cat "$work/memory"
[ -s "$work/convert" ] || exit 0
awk -v runs="$RUNS" '
function median(list, n,    i, j, t, a) {
    split(list, a, " ")
    for (i = 2; i <= n; i++) for (j = i; j > 1 && a[j-1] > a[j]; j--) { t = a[j]; a[j] = a[j-1]; a[j-1] = t }
    return n % 2 ? a[(n+1)/2] : (a[n/2] + a[n/2+1]) / 2
}
$1 == "launched" { k = ++nl; lw[k] = $2; l = l " " $2; lc = lc " " $3 }
$1 == "direct" { k = ++nd; dw[k] = $2; d = d " " $2; dc = dc " " $3 }
END {
    for (k = 1; k <= nl && k <= nd; k++) ratio = ratio " " lw[k] / dw[k]
    printf "\n| 60 s conversion to MPEG 2 (median of %d) | wall s | CPU s | wall / direct |\n|---|---:|---:|---:|\n", runs
    printf "| through the launch, watched | %.3f | %.3f | %.3f |\n", median(l, nl), median(lc, nl), median(ratio, nl)
    printf "| ffmpeg run directly | %.3f | %.3f | 1.000 |\n", median(d, nd), median(dc, nd)
}' "$work/convert"
