// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/wait_slices.h"

#include <algorithm>
#include <cerrno>
#include <poll.h>

#include "download/http/errors.h"

namespace vorlane::http {

int IdleSlice(const Waits& waits) {
    // An idleTimeOut of 0 or less still gives 250 ms slices, so no poll waits without a bound and
    // the idle callback keeps running.
    return waits.idleTimeOut > 0 ? waits.idleTimeOut : 250;
}

TimeLimit Deadline(int ms) {
    if (ms <= 0)
        return std::nullopt;
    return SteadyClock::now() + std::chrono::milliseconds(ms);
}

int SliceMs(const Waits& waits, const TimeLimit& deadline) {
    int slice = IdleSlice(waits);
    if (deadline) {
        // Rounded up, so 90.2 ms left gives a 91 ms slice and not 90. A deadline already past
        // clamps to 0.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
        slice = static_cast<int>(std::clamp<long long>(left.count(), 0, slice));
    }
    return slice;
}

bool Passed(const TimeLimit& deadline) {
    return deadline && SteadyClock::now() >= *deadline;
}

TimeLimit Earlier(const TimeLimit& a, const TimeLimit& b) {
    // Having no limit never wins: with one side empty the other is kept, and with both empty the
    // result stays none.
    if (!a || !b)
        return a ? a : b;
    return std::min(*a, *b);
}

void IdleBeside(const Waits& waits, TimeLimit& deadline) {
    const auto idleStart = SteadyClock::now();
    waits.Idle();
    if (deadline)
        *deadline += SteadyClock::now() - idleStart;
}

int PollOnce(int fd, short events, int ms) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r >= 0)
            return r;
        if (errno != EINTR)
            ThrowSocketError(errno);
    }
}

bool WaitFor(int fd, short events, const Waits& waits, TimeLimit& deadline) {
    for (;;) {
        const int r = PollOnce(fd, events, SliceMs(waits, deadline));
        IdleBeside(waits, deadline);
        if (r > 0)
            return true;
        if (Passed(deadline))
            return PollOnce(fd, events, 0) > 0;
    }
}

} // namespace vorlane::http
