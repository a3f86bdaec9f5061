// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/desktop_notifications.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QFileInfo>
#include <QPointer>
#include <QUrl>
#include <QVariantMap>

#include "app/boxes.h"

namespace vorlane::app {

namespace {

const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString kFileManagerPath = QStringLiteral("/org/freedesktop/FileManager1");
// The action's key; its label is what the server shows.
const QString kOpenFolderAction = QStringLiteral("open-folder");

struct EndNotice {
    JobEnd end;
    const char* summary;
    bool folderAction; // a failed job may have left no file to show
};

constexpr EndNotice kEndNotices[] = {
    {JobEnd::ConversionDone, "Conversion terminée", true},
    {JobEnd::ConversionFailed, "Échec de la conversion", false},
    {JobEnd::DownloadDone, "Téléchargement terminé", true},
    {JobEnd::DownloadFailed, "Échec du téléchargement", false},
};

const EndNotice& NoticeOf(JobEnd end) {
    for (const EndNotice& notice : kEndNotices)
        if (notice.end == end)
            return notice;
    return kEndNotices[0];
}

QDBusMessage NotificationsCall(const char* method) {
    return QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications,
                                          QLatin1String(method));
}

// Runs done with the answer once it comes; the watcher goes with it.
template <typename Done> void WhenAnswered(const QDBusPendingCall& call, Done done) {
    auto* watcher = new QDBusPendingCallWatcher(call, QCoreApplication::instance());
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done](QDBusPendingCallWatcher* answered) {
                         done(*answered);
                         answered->deleteLater();
                     });
}

// One for the application, going with it.
DesktopNotifier* Notifier() {
    static QPointer<DesktopNotifier> notifier;
    if (notifier.isNull())
        notifier = new DesktopNotifier(QCoreApplication::instance());
    return notifier.data();
}

} // namespace

void NotifyJobEnd(JobEnd end, const std::string& path) {
    // A window of ours is active: the user sees the end already.
    if (QApplication::activeWindow() != nullptr)
        return;
    const EndNotice& notice = NoticeOf(end);
    const QString file = FromLocal(path);
    Notifier()->Send(QString::fromUtf8(notice.summary), QFileInfo(file).fileName(),
                     notice.folderAction ? file : QString());
}

void NotifyBatchEnd(const std::string& summary, const std::string& shownFile) {
    if (QApplication::activeWindow() != nullptr)
        return;
    const QString file = FromLocal(shownFile);
    // The folder's name: the batch's files are many.
    const QString body =
        file.isEmpty() ? QString() : QFileInfo(QFileInfo(file).absolutePath()).fileName();
    Notifier()->Send(FromLocal(summary), body, file);
}

void ShowInFolder(const std::string& path) {
    const QFileInfo file(FromLocal(path));
    const QUrl folder = QUrl::fromLocalFile(file.absolutePath());
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kFileManager, kFileManagerPath, kFileManager,
                                                       QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(file.absoluteFilePath()).toString(QUrl::FullyEncoded)}
         << QString(); // no startup id
    WhenAnswered(bus.asyncCall(call), [folder](const QDBusPendingCallWatcher& answer) {
        if (answer.isError())
            QDesktopServices::openUrl(folder);
    });
}

DesktopNotifier::DesktopNotifier(QObject* parent) : QObject(parent) {}

void DesktopNotifier::Send(const QString& summary, const QString& body, const QString& action) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // What the server can show decides the body's form and the action; no
    // server answers with an error, and nothing is sent.
    WhenAnswered(bus.asyncCall(NotificationsCall("GetCapabilities")),
                 [this, summary, body, action](const QDBusPendingCallWatcher& answer) {
                     const QDBusPendingReply<QStringList> capabilities = answer;
                     if (!capabilities.isError())
                         SendWith(capabilities.value(), summary, body, action);
                 });
}

void DesktopNotifier::SendWith(const QStringList& capabilities, const QString& summary,
                               const QString& plainBody, const QString& action) {
    QString body = plainBody;
    // Such a server reads the body as markup: a name with "<" or "&" stays a name.
    if (capabilities.contains(QStringLiteral("body-markup")))
        body = body.toHtmlEscaped();
    QStringList actions;
    const bool withAction = !action.isEmpty() && capabilities.contains(QStringLiteral("actions"));
    if (withAction) {
        Subscribe();
        actions << kOpenFolderAction << QStringLiteral("Ouvrir le dossier");
    }
    const QVariantMap hints{{QStringLiteral("desktop-entry"), QStringLiteral("vorlane")}};
    QDBusMessage call = NotificationsCall("Notify");
    call << QStringLiteral("Vorlane") << 0u << QStringLiteral("vorlane") << summary << body
         << actions << hints << -1; // the server's own timeout
    const QString shown = QFileInfo(action).absoluteFilePath();
    WhenAnswered(QDBusConnection::sessionBus().asyncCall(call),
                 [this, withAction, shown](const QDBusPendingCallWatcher& answer) {
                     const QDBusPendingReply<uint> id = answer;
                     if (withAction && !id.isError())
                         folderActions_.insert(id.value(), shown);
                 });
}

void DesktopNotifier::Subscribe() {
    if (subscribed_)
        return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    // From any sender: matching the server's name would have Qt ask the bus
    // for its owner and wait for the answer.
    const QString anySender;
    subscribed_ =
        bus.connect(anySender, kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"),
                    this, SLOT(ActionInvoked(uint, QString))) &&
        bus.connect(anySender, kNotificationsPath, kNotifications,
                    QStringLiteral("NotificationClosed"), this,
                    SLOT(NotificationClosed(uint, uint)));
}

void DesktopNotifier::ActionInvoked(uint id, const QString& action) {
    // The signal goes to every client of the server: only our ids count.
    const auto found = folderActions_.constFind(id);
    if (found == folderActions_.constEnd() || action != kOpenFolderAction)
        return;
    ShowInFolder(ToLocal(*found));
}

void DesktopNotifier::NotificationClosed(uint id, uint) {
    folderActions_.remove(id);
}

} // namespace vorlane::app
