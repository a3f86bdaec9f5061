// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/qt_event_loop.h"

#include <QSocketNotifier>
#include <QTimer>

namespace vorlane::app {

namespace {

// A notifier or timer may be let go from its own signal: it goes once that has returned.
void Retire(QObject* object) {
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object))
        notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(object))
        timer->stop();
    object->deleteLater();
}

} // namespace

void QtEventLoop::Watch(int fd, Handler ready) {
    Unwatch(fd);
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &owner_);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier,
                     [ready = std::move(ready)] { ready(); });
    notifiers_[fd] = notifier;
}

void QtEventLoop::Unwatch(int fd) {
    if (auto it = notifiers_.find(fd); it != notifiers_.end()) {
        Retire(it->second);
        notifiers_.erase(it);
    }
}

int QtEventLoop::StartTimer(std::chrono::milliseconds delay, Handler fire) {
    const int id = nextTimer_++;
    auto* timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, fire = std::move(fire)] {
        // Gone from the table before it fires, so that it can start another.
        if (auto it = timers_.find(id); it != timers_.end()) {
            Retire(it->second);
            timers_.erase(it);
        }
        fire();
    });
    timers_[id] = timer;
    timer->start(delay);
    return id;
}

void QtEventLoop::CancelTimer(int id) {
    if (auto it = timers_.find(id); it != timers_.end()) {
        Retire(it->second);
        timers_.erase(it);
    }
}

} // namespace vorlane::app
