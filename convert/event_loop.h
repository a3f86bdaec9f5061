// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the conversion needs of the window's event loop: to be told when a
// descriptor can be read, and to be called back after a delay. The Qt window
// gives its own loop; tests and the bench a poll loop.

#include <chrono>
#include <functional>

namespace vorlane::convert {

class EventLoop {
public:
    using Handler = std::function<void()>;
    virtual ~EventLoop() = default;

    // Calls ready, on the loop, each time fd can be read, until Unwatch(fd).
    virtual void Watch(int fd, Handler ready) = 0;
    virtual void Unwatch(int fd) = 0;
    // Calls fire once after delay unless cancelled; ids are never 0.
    virtual int StartTimer(std::chrono::milliseconds delay, Handler fire) = 0;
    virtual void CancelTimer(int id) = 0;
};

} // namespace vorlane::convert
