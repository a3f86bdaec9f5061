#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A stand-in for the video site, for many downloads in a row, on loopback.

HEAD /get_video?video_id=ID is answered by a 303 to /videos/ID.flv on
127.0.0.1 and the same port, with a cookie as the site sets one; GET
/videos/... by a body of known bytes. Connections are kept open between
requests, as a web server does.

usage: memory_site.py WORKDIR [SIZE]
Writes WORKDIR/expected.flv (the body), then WORKDIR/port once it listens.
"""

import os
import socket
import sys
import threading

workdir = sys.argv[1]
size = int(sys.argv[2]) if len(sys.argv) > 2 else 1024 * 1024
body = bytes((i * 131 + i // 251) & 0xFF for i in range(size))
with open(os.path.join(workdir, "expected.flv"), "wb") as f:
    f.write(body)

server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(16)
port = server.getsockname()[1]
visits = 0


def answer(conn, head):
    global visits
    method, target = head.split(b"\r\n", 1)[0].decode("latin-1").split(" ")[:2]
    if method == "HEAD" and target.startswith("/get_video?video_id="):
        visits += 1
        video_id = target.split("=", 1)[1]
        conn.sendall(("HTTP/1.1 303 See Other\r\n"
                      "Location: http://127.0.0.1:%d/videos/%s.flv?sig=bench\r\n"
                      "Set-Cookie: VISITOR=%d; Path=/\r\n"
                      "Content-Length: 0\r\n\r\n" % (port, video_id, visits)).encode())
        return True
    if method == "GET" and target.startswith("/videos/"):
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: video/x-flv\r\n"
                     b"Content-Length: %d\r\n\r\n" % len(body) + body)
        return True
    conn.sendall(b"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
    return False


def serve(conn):
    with conn:
        pending = b""
        while True:
            while b"\r\n\r\n" not in pending:
                try:
                    data = conn.recv(65536)
                except OSError:
                    return
                if not data:
                    return
                pending += data
            head, pending = pending.split(b"\r\n\r\n", 1)
            try:
                if not answer(conn, head):
                    return
            except OSError:
                return


with open(os.path.join(workdir, "port.tmp"), "w") as f:
    f.write("%d\n" % port)
os.rename(os.path.join(workdir, "port.tmp"), os.path.join(workdir, "port"))
while True:
    conn, _ = server.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
