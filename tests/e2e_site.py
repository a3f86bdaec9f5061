#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A tiny video site for the end-to-end download: port 80 of two addresses.

The lookup host answers HEAD /get_video?video_id=ID with a 303 to the video
host; the video host serves a body of known bytes slowly enough for the
progress panel to be seen. Every request head is stored byte for byte, in
arrival order, as requests/NN-ADDRESS.

usage: e2e_site.py WORKDIR [--https CERT KEY]
With --https the video host is https on port 443 with that certificate.
"""

import os
import socket
import ssl
import sys
import threading
import time

LOOKUP_ADDR, VIDEO_ADDR = "127.0.0.1", "127.0.0.2"
VIDEO_HOST = "videos.example.org"
PIECES, PIECE_SIZE, PIECE_PAUSE = 12, 25000, 0.25

workdir = sys.argv[1]
tls = None
if sys.argv[2:3] == ["--https"]:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(sys.argv[3], sys.argv[4])
VIDEO_SCHEME, VIDEO_PORT = ("https", 443) if tls else ("http", 80)
body = bytes((i * 131 + i // 251) & 0xFF for i in range(PIECES * PIECE_SIZE))
with open(os.path.join(workdir, "expected.flv"), "wb") as f:
    f.write(body)
os.makedirs(os.path.join(workdir, "requests"), exist_ok=True)

lock = threading.Lock()
count = 0


def record(addr, head):
    global count
    with lock:
        count += 1
        name = "%02d-%s" % (count, addr)
    with open(os.path.join(workdir, "requests", name), "wb") as f:
        f.write(head)


def answer(conn, addr, head):
    line = head.split(b"\r\n", 1)[0].decode("latin-1")
    method, target = line.split(" ")[0], line.split(" ")[1]
    if addr == LOOKUP_ADDR and method == "HEAD" and target.startswith("/get_video?video_id="):
        video_id = target.split("=", 1)[1]
        location = "%s://%s/videos/%s.flv?sig=e2e" % (VIDEO_SCHEME, VIDEO_HOST, video_id)
        conn.sendall(("HTTP/1.1 303 See Other\r\nLocation: %s\r\n"
                      "Content-Length: 0\r\n\r\n" % location).encode())
        return True
    if addr == VIDEO_ADDR and method == "GET" and target.startswith("/videos/"):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body))
        for at in range(0, len(body), PIECE_SIZE):
            time.sleep(PIECE_PAUSE)
            conn.sendall(body[at:at + PIECE_SIZE])
        return True
    conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    return False


def serve(conn, addr):
    if tls and addr == VIDEO_ADDR:
        try:
            conn = tls.wrap_socket(conn, server_side=True)
        except (ssl.SSLError, OSError):
            conn.close()
            return
    with conn:
        pending = b""
        while True:
            while b"\r\n\r\n" not in pending:
                data = conn.recv(65536)
                if not data:
                    return
                pending += data
            head, pending = pending.split(b"\r\n\r\n", 1)
            head += b"\r\n\r\n"
            record(addr, head)
            if not answer(conn, addr, head):
                return


def listen(addr, port):
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((addr, port))
    server.listen(8)
    return server


def accept_loop(server, addr):
    while True:
        conn, _ = server.accept()
        threading.Thread(target=serve, args=(conn, addr), daemon=True).start()


servers = [(listen(LOOKUP_ADDR, 80), LOOKUP_ADDR), (listen(VIDEO_ADDR, VIDEO_PORT), VIDEO_ADDR)]
for server, addr in servers:
    threading.Thread(target=accept_loop, args=(server, addr), daemon=True).start()
open(os.path.join(workdir, "site.ready"), "w").close()
# The test ends the site; this bound only keeps a forgotten one from lingering.
time.sleep(120)
