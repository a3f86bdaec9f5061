// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A job's end told to the desktop's notification server, and the file that
// it names shown in the file manager. Every D-Bus call is asynchronous: a
// slow or missing service never holds up the window.

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>

namespace vorlane::app {

enum class JobEnd { ConversionDone, ConversionFailed, DownloadDone, DownloadFailed };

// One notification with the file's name, sent only while no window of the
// program is active (the user is elsewhere). No server on the bus: nothing.
void NotifyJobEnd(JobEnd end, const std::string& path);
// One notification for jobs that ended together, under the same condition;
// shownFile, when not empty, is a file in the one folder of them all, which
// the action shows.
void NotifyBatchEnd(const std::string& summary, const std::string& shownFile);

// The file manager shows the file's folder with the file selected; where no
// file manager answers on the bus, the folder opens through Qt's desktop services.
void ShowInFolder(const std::string& path);

// The program's one client of the notification server.
class DesktopNotifier : public QObject {
    Q_OBJECT
public:
    explicit DesktopNotifier(QObject* parent);
    // body is plain text; action, when not empty, is the file that the
    // notification's action shows.
    void Send(const QString& summary, const QString& body, const QString& action);

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    void SendWith(const QStringList& capabilities, const QString& summary, const QString& body,
                  const QString& action);
    void Subscribe();

    QHash<uint, QString> folderActions_; // notification id: the file its action shows
    bool subscribed_ = false;
};

} // namespace vorlane::app
