// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Helpers for driving the window and its modal boxes from a test.

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>

namespace vorlane::test {

// While it lives, counts the widgets named name that are shown: unlike a
// poll, it sees a box that a busy loop shows and takes down between two turns.
class ShowCounter : public QObject {
public:
    explicit ShowCounter(QString name) : name_(std::move(name)) { qApp->installEventFilter(this); }
    int Count() const { return count_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWidgetType() &&
            watched->objectName() == name_)
            ++count_;
        return false;
    }

private:
    QString name_;
    int count_ = 0;
};

// While it lives, runs action once on the first modal widget that shows up
// (the action must close it). Modal boxes run their own event loop, so the
// watcher polls from inside it.
class ModalWatcher {
public:
    explicit ModalWatcher(std::function<void(QWidget*)> action) : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (QWidget* modal = QApplication::activeModalWidget()) {
                timer_.stop();
                action_(modal);
            }
        });
        timer_.start();
    }
    ModalWatcher(const ModalWatcher&) = delete;
    ModalWatcher& operator=(const ModalWatcher&) = delete;
    bool Fired() const { return !timer_.isActive(); }

private:
    std::function<void(QWidget*)> action_;
    QTimer timer_;
};

// While it lives, runs action on every modal widget that shows (the action
// must close it).
class ModalHandler {
public:
    explicit ModalHandler(std::function<void(QWidget*)> action) : action_(std::move(action)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (modal != nullptr && modal->isVisible())
                action_(modal);
        });
        timer_.start();
    }
    ModalHandler(const ModalHandler&) = delete;
    ModalHandler& operator=(const ModalHandler&) = delete;

private:
    std::function<void(QWidget*)> action_;
    QTimer timer_;
};

// A text as a message box shows it: CR LF starts a new line.
inline std::string AsShown(std::string text) {
    for (auto at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

} // namespace vorlane::test
