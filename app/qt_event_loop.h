// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The conversion's event loop is the window's: socket notifiers on the
// descriptors it hands over, single-shot timers.

#include <QObject>

#include <map>

#include "convert/event_loop.h"

class QSocketNotifier;
class QTimer;

namespace vorlane::app {

class QtEventLoop : public convert::EventLoop {
public:
    QtEventLoop() = default;
    ~QtEventLoop() override = default;
    QtEventLoop(const QtEventLoop&) = delete;
    QtEventLoop& operator=(const QtEventLoop&) = delete;

    void Watch(int fd, Handler ready) override;
    void Unwatch(int fd) override;
    int StartTimer(std::chrono::milliseconds delay, Handler fire) override;
    void CancelTimer(int id) override;

private:
    // Parent of every notifier and timer, so that one let go from its own
    // signal and not deleted yet still goes with the loop.
    QObject owner_;
    std::map<int, QSocketNotifier*> notifiers_;
    std::map<int, QTimer*> timers_;
    int nextTimer_ = 1;
};

} // namespace vorlane::app
