#!/bin/bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A download with the shipped program as a user makes it: inside a network
# namespace whose hosts file sends www.youtube.com and videos.example.org to
# loopback addresses, where a test site listens on port 80. The program runs
# under its own Xvfb and is driven with xdotool through the real save dialog.
# With SCHEME https the video host serves over TLS on port 443, with a
# certificate from an authority made here and trusted through SSL_CERT_FILE.
# With VIA proxy, only a tinyproxy (with a hosts file of its own) knows the
# two hosts; the program reaches them through it, named by http_proxy and
# https_proxy with a user and password, which must appear in none of its output.
# Usage: e2e_download.sh PROGRAM WORKDIR SCREENSHOT.png CLOSER [SCHEME [VIA]]
# Exit 77 (skipped) when this machine cannot make the namespace.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
program=$1 workdir=$2 shot=$3 closer=$4 scheme=${5:-http} via=${6:-direct}
proxy_password=s3cret.w0rd
proxy_url="http://ana:s3cret%2Ew0rd@127.0.0.7:3128"
skip() { echo "e2e_download: skipped: $*"; exit 77; }
fail() {
    echo "e2e_download: $*" >&2
    [ ! -s "$workdir/program.log" ] || cat "$workdir/program.log" >&2
    exit 1
}

# shellcheck source=namespace.sh
. "$here/namespace.sh"
case "${VORLANE_E2E_STAGE:-}" in
"") enter_namespaces "$@" ;;
net)
    loopback_up
    printf '127.0.0.1 www.youtube.com\n127.0.0.2 videos.example.org\n' >"$workdir/hosts"
    if [ "$via" = proxy ]; then
        command -v tinyproxy >/dev/null || skip "tinyproxy is not installed"
        printf 'Port 3128\nListen 127.0.0.7\nTimeout 30\nBasicAuth ana %s\n' "$proxy_password" \
            >"$workdir/tinyproxy.conf"
        unshare --mount sh -c "mount --bind '$workdir/hosts' /etc/hosts &&
            exec tinyproxy -d -c '$workdir/tinyproxy.conf'" >"$workdir/tinyproxy.log" 2>&1 &
        echo $! >"$workdir/tinyproxy.pid"
        # The program's own hosts file knows neither host.
        printf '127.0.0.1 localhost\n' >"$workdir/program-hosts"
        mount --bind "$workdir/program-hosts" /etc/hosts
    else
        mount --bind "$workdir/hosts" /etc/hosts
    fi
    enter_x_stage "$@"
    ;;
esac

# Inside the namespace.
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done' EXIT
# shellcheck source=xvfb.sh
. "$here/xvfb.sh"
start_xvfb "$workdir/display" || fail "no X server"
pids+=("$xvfb_pid")

if [ "$via" = proxy ]; then
    pids+=("$(cat "$workdir/tinyproxy.pid")")
    getent hosts www.youtube.com >/dev/null && fail "the program could reach the site without the proxy"
    for _ in $(seq 50); do
        (: </dev/tcp/127.0.0.7/3128) 2>/dev/null && break
        sleep 0.1
    done
    (: </dev/tcp/127.0.0.7/3128) 2>/dev/null || fail "tinyproxy did not start: $(cat "$workdir/tinyproxy.log")"
    export http_proxy=$proxy_url https_proxy=$proxy_url
else
    [ "$(getent hosts www.youtube.com | awk '{print $1}')" = 127.0.0.1 ] ||
        fail "www.youtube.com does not resolve to 127.0.0.1 in the namespace"
fi

site_args=()
if [ "$scheme" = https ]; then
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$workdir/ca.key" -out "$workdir/ca.pem" \
        -days 2 -subj "/CN=Vorlane e2e authority" 2>/dev/null || fail "openssl: no authority"
    openssl req -new -newkey rsa:2048 -nodes -keyout "$workdir/videos.key" \
        -subj "/CN=videos.example.org" -out "$workdir/videos.csr" 2>/dev/null ||
        fail "openssl: no key"
    printf 'subjectAltName=DNS:videos.example.org\n' >"$workdir/videos.ext"
    openssl x509 -req -in "$workdir/videos.csr" -CA "$workdir/ca.pem" -CAkey "$workdir/ca.key" \
        -CAcreateserial -days 2 -extfile "$workdir/videos.ext" -out "$workdir/videos.pem" \
        2>/dev/null || fail "openssl: no certificate"
    site_args=(--https "$workdir/videos.pem" "$workdir/videos.key")
    export SSL_CERT_FILE="$workdir/ca.pem"
fi
python3 "$here/e2e_site.py" "$workdir" "${site_args[@]}" &
pids+=($!)
for _ in $(seq 50); do
    [ -e "$workdir/site.ready" ] && break
    sleep 0.1
done
[ -e "$workdir/site.ready" ] || fail "the test site did not start"

(cd "$workdir" && exec "$program") >"$workdir/program.log" 2>&1 &
app=$!
pids+=($app)

wait_for_window() { find_window "$1" || fail "no window named $1"; }
client_height() { xwininfo -id "$1" | sed -n 's/^ *Height: *//p'; }
# shellcheck source=youtube_page.sh
. "$here/youtube_page.sh"

wid=$(wait_for_window '^Vorlane :: 0\.1$')
sleep 0.5 # first paint
show_youtube_page "$wid"
start_download 'http://www.youtube.com/watch?v=QjA5faZF1A8' "$workdir/download/clip.flv"

# The panel shows while the body arrives.
expanded=
for _ in $(seq 100); do
    [ "$(client_height "$wid")" = 251 ] && expanded=1 && break
    sleep 0.05
done
[ -n "$expanded" ] || fail "the progress panel never came into view"
sleep 1
import -window "$wid" "$shot"

collapsed=
for _ in $(seq 200); do
    [ "$(client_height "$wid")" = 188 ] && collapsed=1 && break
    sleep 0.05
done
[ -n "$collapsed" ] || fail "the window did not collapse after the download"

cmp "$workdir/expected.flv" "$workdir/download/clip.flv" || fail "the file differs from the body"

mapfile -t requests < <(ls "$workdir/requests")
[ "${#requests[@]}" = 2 ] || fail "want 2 requests, the site got: ${requests[*]}"
agent='User-Agent: Mozilla/3.0 (compatible; Indy Library)'
printf '%s\r\n' 'HEAD /get_video?video_id=QjA5faZF1A8 HTTP/1.1' 'Content-Type: text/html' \
    'Host: www.youtube.com' 'Accept: text/html, */*' "$agent" '' >"$workdir/want-1"
printf '%s\r\n' 'GET /videos/QjA5faZF1A8.flv?sig=e2e HTTP/1.1' 'Content-Type: text/html' \
    'Host: videos.example.org' 'Accept: text/html, */*' "$agent" '' >"$workdir/want-2"
[ "${requests[0]}" = 01-127.0.0.1 ] || fail "first request reached ${requests[0]}"
[ "${requests[1]}" = 02-127.0.0.2 ] || fail "second request reached ${requests[1]}"
if [ "$via" = proxy ]; then
    # The proxy rewrites what it forwards; a tunnel carries ours as it is.
    lookup=$workdir/requests/${requests[0]}
    head -1 "$lookup" | grep -q '^HEAD /get_video?video_id=QjA5faZF1A8 HTTP/1\.' ||
        fail "lookup request: $(cat -A "$lookup")"
    grep -q '^Via: .*tinyproxy' "$lookup" || fail "the lookup did not pass the proxy: $(cat -A "$lookup")"
    if [ "$scheme" = http ]; then
        transfer=$workdir/requests/${requests[1]}
        grep -q '^Via: .*tinyproxy' "$transfer" || fail "the transfer did not pass the proxy"
        head -1 "$transfer" | grep -q '^GET /videos/QjA5faZF1A8\.flv?sig=e2e HTTP/1\.' ||
            fail "transfer request: $(cat -A "$transfer")"
    fi
    ! grep -qr -e "$proxy_password" -e "s3cret%2Ew0rd" "$workdir/program.log" "$workdir/requests" ||
        fail "the proxy's password went out or was written"
else
    cmp "$workdir/want-1" "$workdir/requests/${requests[0]}" ||
        fail "lookup request: $(cat -A "$workdir/requests/${requests[0]}")"
fi
if [ "$via" != proxy ] || [ "$scheme" = https ]; then
    cmp "$workdir/want-2" "$workdir/requests/${requests[1]}" ||
        fail "transfer request: $(cat -A "$workdir/requests/${requests[1]}")"
fi

# Closing the window ends the program.
close_window "$closer" "$wid" "$app" || fail "closing the window"
echo "e2e_download: $scheme, $via: file and requests as expected; panel screenshot in $shot"
