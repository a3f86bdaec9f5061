// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Connecting to the first of a host's addresses that answers, racing them
// as RFC 8305 (Happy Eyeballs) says.

#include <netdb.h>

#include "download/http/wait_slices.h"
#include "posix/unique_fd.h"

namespace vorlane::http {

// Connects to the addresses from first on, in the resolver's order: each
// next one 250 ms after the last began, or at once when every attempt so far
// has failed; the first to connect wins and the others are closed. The
// deadline covers them all, and the idle callback runs after every slice.
// Throws EIdSocketError with the last failure when none connects, and
// EIdConnectTimeout when the deadline passes first.
posix::UniqueFd ConnectFirst(const addrinfo* first, const Waits& waits, TimeLimit& deadline);

} // namespace vorlane::http
