// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/pipe.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "download/http/errors.h"

namespace vorlane::http {

Pipe::Pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        throw EIdPipeError(std::string("pipe: ") + std::strerror(errno), errno);
    read_.Reset(ends[0]);
    write_.Reset(ends[1]);
    // The default 64 KiB holds too few pieces of a TCP stream for a block.
    if (::fcntl(write_.Get(), F_SETPIPE_SZ, static_cast<int>(kCapacity)) <
        static_cast<int>(kCapacity))
        throw EIdPipeError(std::string("pipe size: ") + std::strerror(errno), errno);
}

} // namespace vorlane::http
