# SPDX-License-Identifier: GPL-3.0-or-later
# Sourced by the scripts that run the program in network and mount
# namespaces of their own, in three stages told by VORLANE_E2E_STAGE. The
# caller sets workdir and defines skip and fail.

# enter_namespaces ARGS: first stage. Makes a fresh workdir (with download/)
# and runs the script again with ARGS in new namespaces, stage "net"; skips
# where they cannot be made.
enter_namespaces() {
    local err
    [ "$(id -u)" = 0 ] || skip "needs root to make a network namespace"
    command -v unshare >/dev/null || skip "unshare is not installed"
    if ! err=$(unshare --net --mount true 2>&1); then
        skip "unshare --net --mount failed: $err"
    fi
    rm -rf "$workdir"
    mkdir -p "$workdir/download"
    VORLANE_E2E_STAGE=net exec unshare --net --mount "$0" "$@"
}

# loopback_up: in stage "net", loopback with 127.0.0.2 beside 127.0.0.1.
loopback_up() {
    ip link set lo up
    # With 127.0.0.1 alone, getaddrinfo's AI_ADDRCONFIG finds no IPv4 address.
    ip addr add 127.0.0.2/8 dev lo
}

# enter_x_stage ARGS: ends stage "net"; runs the script again, stage "x".
enter_x_stage() {
    # This namespace's X server must not replace the sockets of servers outside it.
    mount -t tmpfs tmpfs /tmp/.X11-unix
    VORLANE_E2E_STAGE=x exec "$0" "$@"
}
