// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/tests/poll_loop.h"

#include <algorithm>
#include <poll.h>
#include <vector>

namespace vorlane::test_media {

// A second Watch of the same descriptor replaces its handler.
void PollLoop::Watch(int fd, Handler ready) {
    watched_[fd] = std::move(ready);
}

void PollLoop::Unwatch(int fd) {
    watched_.erase(fd);
}

// Ids count up from 1, one per call, so cancelling a timer that has already fired finds nothing.
int PollLoop::StartTimer(std::chrono::milliseconds delay, Handler fire) {
    const int id = nextTimer_++;
    timers_[id] = {std::chrono::steady_clock::now() + delay, std::move(fire)};
    return id;
}

void PollLoop::CancelTimer(int id) {
    timers_.erase(id);
}

bool PollLoop::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    while (!done()) {
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        // Sleeps until the earliest timer or the deadline, whichever comes first.
        auto wake = deadline;
        for (const auto& [id, timer] : timers_)
            wake = std::min(wake, timer.due);
        std::vector<pollfd> fds;
        for (const auto& [fd, handler] : watched_)
            fds.push_back({fd, POLLIN, 0});
        // Rounded up, so that poll does not wake just before a timer is due and spin. An overdue
        // timer gives 0.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(wake - now);
        ::poll(fds.data(), fds.size(), static_cast<int>(std::max<long long>(0, wait.count())));
        // A handler may unwatch or cancel others: each is looked up again.
        for (const pollfd& p : fds) {
            if (p.revents == 0)
                continue;
            if (auto it = watched_.find(p.fd); it != watched_.end()) {
                // A copy, so that a handler which unwatches its own descriptor does not destroy
                // the function while it runs.
                Handler handler = it->second;
                handler();
            }
        }
        // Due ids are collected first, and each timer is erased before it fires. A handler may
        // then start or cancel timers without disturbing this pass, and each timer fires once.
        std::vector<int> due;
        for (const auto& [id, timer] : timers_)
            if (timer.due <= Clock::now())
                due.push_back(id);
        for (int id : due) {
            if (auto it = timers_.find(id); it != timers_.end()) {
                Handler fire = std::move(it->second.fire);
                timers_.erase(it);
                fire();
            }
        }
    }
    return true;
}

} // namespace vorlane::test_media
