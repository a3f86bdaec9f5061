// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The cutting of every wait of the I/O layer into slices of at most
// IdleTimeOut milliseconds, with the idle callback between them, and the
// limits that those waits keep.

#include <chrono>
#include <functional>
#include <optional>

namespace vorlane::http {

struct Waits {
    int readTimeout = 0;    // ms without data; 0: no limit
    int connectTimeout = 0; // ms for a connect; 0: no limit of ours
    int idleTimeOut = 250;  // ms between idle calls
    const std::function<void()>* onIdle = nullptr;
    // A read that has waited until then with nothing to take returns
    // ByteStream::kWoken instead of waiting on; none: it waits its limit.
    std::optional<std::chrono::steady_clock::time_point> wakeAt;

    void Idle() const {
        if (onIdle && *onIdle)
            (*onIdle)();
    }
};

using SteadyClock = std::chrono::steady_clock;
// When a limit runs out; none: no limit.
using TimeLimit = std::optional<SteadyClock::time_point>;

// The length of one slice, also when idleTimeOut is not set.
int IdleSlice(const Waits& waits);
// ms from now; none for 0 or less.
TimeLimit Deadline(int ms);
// One slice of a wait: at most idleTimeOut, and no later than the deadline.
int SliceMs(const Waits& waits, const TimeLimit& deadline);
bool Passed(const TimeLimit& deadline);
TimeLimit Earlier(const TimeLimit& a, const TimeLimit& b);
// The time the idle callback takes (a modal dialog of the window, say) is
// not the peer's: it moves the deadline on.
void IdleBeside(const Waits& waits, TimeLimit& deadline);

// poll(2) on fd for at most ms, again after a signal; throws EIdSocketError
// for any other failure.
int PollOnce(int fd, short events, int ms);
// Waits until fd is ready for events; the idle callback runs after every
// slice. Returns false when the deadline passed first. A limit counts only
// the time spent waiting on fd, and the socket is looked at again before a
// timeout is declared.
bool WaitFor(int fd, short events, const Waits& waits, TimeLimit& deadline);

} // namespace vorlane::http
