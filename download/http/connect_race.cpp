// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/connect_race.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <vector>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

using posix::UniqueFd;

// How long an attempt has before the next address is tried beside it
// (RFC 8305, section 5).
constexpr auto kAttemptDelay = std::chrono::milliseconds(250);

// Starts a non-blocking connect to a. Returns the socket, connected or
// connecting, or an invalid one with error set.
UniqueFd StartConnect(const addrinfo& a, int& error, bool& connected) {
    // The socket is non-blocking, so connect returns at once, either done or with EINPROGRESS, and
    // other addresses can be raced beside it.
    UniqueFd fd(::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    connected = false;
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    if (::connect(fd.Get(), a.ai_addr, a.ai_addrlen) == 0)
        connected = true;
    else if (errno != EINPROGRESS) {
        error = errno;
        fd.Reset();
    }
    return fd;
}

// After EINTR the poll is restarted with the full timeout. Any other error throws.
int PollAll(std::vector<pollfd>& polls, int ms) {
    for (;;) {
        const int r = ::poll(polls.data(), polls.size(), ms);
        if (r >= 0)
            return r;
        if (errno != EINTR)
            ThrowSocketError(errno);
    }
}

} // namespace

UniqueFd ConnectFirst(const addrinfo* next, const Waits& waits, TimeLimit& deadline) {
    std::vector<UniqueFd> attempts;
    // With an empty address list, nothing is tried, and this error is thrown.
    int lastError = ECONNREFUSED;
    auto nextStart = SteadyClock::now();
    // Takes the results of a poll: the winner, or the failures out of the race.
    auto settle = [&](std::vector<pollfd>& polls) -> std::optional<std::size_t> {
        // The walk goes backwards so that erasing entry i keeps the unvisited polls[j] aligned
        // with attempts[j].
        for (std::size_t i = polls.size(); i-- > 0;) {
            if (polls[i].revents == 0)
                continue;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(attempts[i].Get(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0)
                return i;
            lastError = err;
            attempts.erase(attempts.begin() + static_cast<std::ptrdiff_t>(i));
            // A failure lets the next address start at once instead of after the delay.
            nextStart = SteadyClock::now();
        }
        return std::nullopt;
    };
    auto pollsOf = [&] {
        std::vector<pollfd> polls;
        for (const UniqueFd& fd : attempts)
            polls.push_back({fd.Get(), POLLOUT, 0});
        return polls;
    };
    for (;;) {
        // An address that fails at once leaves nextStart alone, so the next address is tried in
        // the same pass.
        while (next && (attempts.empty() || SteadyClock::now() >= nextStart)) {
            bool connected = false;
            UniqueFd fd = StartConnect(*next, lastError, connected);
            next = next->ai_next;
            if (connected)
                return fd;
            if (fd.Valid()) {
                attempts.push_back(std::move(fd));
                nextStart = SteadyClock::now() + kAttemptDelay;
            }
        }
        if (attempts.empty())
            ThrowSocketError(lastError);

        int ms = SliceMs(waits, deadline);
        if (next) {
            const auto toNext =
                std::chrono::ceil<std::chrono::milliseconds>(nextStart - SteadyClock::now());
            // The wait ends in time for the next start. For example, with a slice of 1000 ms and
            // the next start 120.3 ms away, ms is 121. A start already due gives 0.
            ms = static_cast<int>(std::clamp<long long>(toNext.count(), 0, ms));
        }
        std::vector<pollfd> polls = pollsOf();
        PollAll(polls, ms);
        IdleBeside(waits, deadline);
        if (auto won = settle(polls))
            return std::move(attempts[*won]);
        if (Passed(deadline)) {
            // What came while the idle callback ran still counts.
            polls = pollsOf();
            PollAll(polls, 0);
            if (auto won = settle(polls))
                return std::move(attempts[*won]);
            throw EIdConnectTimeout("Connect timed out.");
        }
    }
}

} // namespace vorlane::http
