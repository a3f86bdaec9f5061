// SPDX-License-Identifier: GPL-3.0-or-later
// The floor for a plain http download into a file: the body goes from the
// socket through a pipe into the file with splice, and nothing else happens.

#include <algorithm>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "bench/floor.h"

using namespace floor_row;

int main(int argc, char** argv) {
    if (argc != 3)
        Fail("usage: splice_floor http://HOST:PORT/PATH OUTFILE");
    const Target target = Split(argv[1], "80");
    const int socket = Connect(target);
    const std::string request = Request(target);
    WriteAll(socket, request.data(), request.size());

    std::string body;
    long long left = ReadHead(
        [socket](char* data, std::size_t size) { return ::read(socket, data, size); }, body);
    const int file = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        Fail("the file cannot be made");
    WriteAll(file, body.data(), body.size());
    left -= static_cast<long long>(body.size());

    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0)
        Fail("no pipe");
    // The client's own pipe size, so that the two differ only in their code.
    constexpr int kPipeSize = 1 << 20;
    ::fcntl(pipe[1], F_SETPIPE_SZ, kPipeSize);
    while (left > 0) {
        const ssize_t in = ::splice(socket, nullptr, pipe[1], nullptr,
                                    static_cast<std::size_t>(std::min<long long>(left, kPipeSize)),
                                    SPLICE_F_MOVE | SPLICE_F_MORE);
        if (in <= 0)
            Fail("the body was cut");
        for (ssize_t out = 0; out < in;) {
            const ssize_t moved = ::splice(pipe[0], nullptr, file, nullptr,
                                           static_cast<std::size_t>(in - out), SPLICE_F_MOVE);
            if (moved <= 0)
                Fail("the file cannot be written");
            out += moved;
        }
        left -= in;
    }
    return ::close(file) == 0 ? 0 : 1;
}
