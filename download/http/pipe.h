// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The kernel pipe through which a body goes from the socket into a file
// without passing through user space (splice(2)).

#include <cstddef>

#include "posix/unique_fd.h"

namespace vorlane::http {

class Pipe {
public:
    // The capacity asked for; a pipe that cannot be made this large is not used.
    static constexpr std::size_t kCapacity = 1024 * 1024;

    // Opens a pipe of kCapacity bytes. Throws EIdPipeError when the system
    // refuses; callers then take the copying path.
    Pipe();

    int ReadEnd() const { return read_.Get(); }
    int WriteEnd() const { return write_.Get(); }
    // Bytes put in and not yet taken out, as counted by the caller.
    std::size_t held = 0;

private:
    posix::UniqueFd read_, write_;
};

} // namespace vorlane::http
