// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An event loop on poll(2), for the conversion away from any window: the
// session's unit tests and the bench.

#include <chrono>
#include <functional>
#include <map>

#include "convert/event_loop.h"

namespace vorlane::test_media {

class PollLoop : public convert::EventLoop {
public:
    void Watch(int fd, Handler ready) override;
    void Unwatch(int fd) override;
    int StartTimer(std::chrono::milliseconds delay, Handler fire) override;
    void CancelTimer(int id) override;

    // Runs handlers until done() holds or timeout passes; true when it holds.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    std::size_t Watched() const { return watched_.size(); }
    std::size_t Timers() const { return timers_.size(); }

private:
    struct Timer {
        std::chrono::steady_clock::time_point due;
        Handler fire;
    };
    std::map<int, Handler> watched_;
    std::map<int, Timer> timers_;
    int nextTimer_ = 1;
};

} // namespace vorlane::test_media
