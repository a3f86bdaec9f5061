// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/single_instance.h"

#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QDir>
#include <QUrl>
#include <QVariantMap>

#include <cstdio>
#include <functional>
#include <string>

#include "app/drops.h"
#include "app/form1.h"
#include "text/typography.h"

namespace vorlane::app {

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Application");

const QString kIntrospection = QStringLiteral(
    "<interface name=\"org.freedesktop.Application\">"
    "<method name=\"Activate\"><arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/>"
    "</method>"
    "<method name=\"Open\"><arg type=\"as\" name=\"uris\" direction=\"in\"/>"
    "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
    "<method name=\"ActivateAction\"><arg type=\"s\" name=\"action_name\" direction=\"in\"/>"
    "<arg type=\"av\" name=\"parameter\" direction=\"in\"/>"
    "<arg type=\"a{sv}\" name=\"platform_data\" direction=\"in\"/></method>"
    "</interface>");

// The object at kBusPath. Each call is answered at once: what it asks may
// raise a question box, which must not hold the other launch.
class ApplicationObject : public QDBusVirtualObject {
public:
    using QDBusVirtualObject::QDBusVirtualObject;

    void Serve(std::function<void(const QStringList&)> take) {
        take_ = std::move(take);
        for (const QStringList& paths : kept_)
            Take(paths);
        kept_.clear();
    }

    // The window has gone and the program is ending: later calls are
    // refused, so that their launches run alone rather than lose their files.
    void Close() { closing_ = true; }

    QString introspect(const QString&) const override { return kIntrospection; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& bus) override {
        // Introspection and the rest are Qt's own.
        if (!message.interface().isEmpty() && message.interface() != kInterface)
            return false;
        const QString signature = message.signature();
        const QList<QVariant> arguments = message.arguments();
        const QString member = message.member();
        // We name no action; being asked for one still brings the window forward.
        const bool known =
            (member == QLatin1String("Open") && signature == QLatin1String("asa{sv}")) ||
            (member == QLatin1String("Activate") && signature == QLatin1String("a{sv}")) ||
            (member == QLatin1String("ActivateAction") && signature == QLatin1String("sava{sv}"));
        if (!known) {
            bus.send(message.createErrorReply(QDBusError::UnknownMethod, member));
            return true;
        }
        if (closing_) {
            bus.send(message.createErrorReply(QDBusError::Failed, QStringLiteral("ending")));
            return true;
        }
        bus.send(message.createReply());
        UseFocusToken(arguments.back());
        Take(member == QLatin1String("Open") ? LocalPaths(arguments.front().toStringList())
                                             : QStringList());
        return true;
    }

private:
    // Wayland lets a program take the focus with the token of the launch
    // that asked for it; Qt reads it from the environment.
    static void UseFocusToken(const QVariant& platformData) {
        const QString token = qdbus_cast<QVariantMap>(platformData)
                                  .value(QStringLiteral("activation-token"))
                                  .toString();
        if (!token.isEmpty())
            qputenv("XDG_ACTIVATION_TOKEN", token.toUtf8());
    }

    void Take(const QStringList& paths) {
        if (!take_) {
            kept_.push_back(paths);
            return;
        }
        QMetaObject::invokeMethod(
            this, [this, paths] { take_(paths); }, Qt::QueuedConnection);
    }

    std::function<void(const QStringList&)> take_;
    QList<QStringList> kept_;
    bool closing_ = false;
};

ApplicationObject* served = nullptr;

// How the desktop lets the running program take the focus for us.
QVariantMap PlatformData() {
    QVariantMap data;
    for (const auto& [key, variable] : {std::pair{"desktop-startup-id", "DESKTOP_STARTUP_ID"},
                                        std::pair{"activation-token", "XDG_ACTIVATION_TOKEN"}})
        if (qEnvironmentVariableIsSet(variable))
            data.insert(QLatin1String(key), qEnvironmentVariable(variable));
    return data;
}

// Read before main: the toolkit takes these out of the environment as it starts.
const QVariantMap kLaunchPlatformData = PlatformData();

// True once the name's owner has answered.
bool CallRunningProgram(QDBusConnection& bus, const QStringList& files) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QLatin1String(kBusName), QLatin1String(kBusPath), kInterface,
        files.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("Open"));
    QStringList uris;
    for (const QString& file : files)
        uris.push_back(QString::fromUtf8(QUrl::fromLocalFile(file).toEncoded()));
    if (!files.isEmpty())
        call << uris;
    call << kLaunchPlatformData;
    const QDBusMessage reply = bus.call(call);
    if (reply.type() == QDBusMessage::ReplyMessage)
        return true;
    const std::string said = text::French(
        "vorlane : le programme déjà ouvert n'a pas répondu ({}) ; celui-ci s'ouvre à part.\n",
        {reply.errorMessage().simplified().toStdString()});
    std::fputs(said.c_str(), stderr);
    return false;
}

bool Own(QDBusConnection& bus) {
    const auto owned = bus.interface()->registerService(
        QLatin1String(kBusName), QDBusConnectionInterface::DontQueueService,
        QDBusConnectionInterface::DontAllowReplacement);
    return owned.isValid() && owned.value() == QDBusConnectionInterface::ServiceRegistered;
}

} // namespace

QStringList LocalPaths(const QStringList& uris) {
    QStringList paths;
    for (const QString& uri : uris) {
        if (uri.startsWith(QLatin1Char('/'))) {
            paths.push_back(QDir::cleanPath(uri));
            continue;
        }
        const QUrl url(uri, QUrl::StrictMode);
        if (url.isLocalFile())
            paths.push_back(url.toLocalFile());
    }
    return paths;
}

bool HandOverToRunningProgram(const QStringList& files) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || bus.interface() == nullptr)
        return false;
    // The object first: whoever sees our name finds it.
    served = new ApplicationObject(qApp);
    bus.registerVirtualObject(QLatin1String(kBusPath), served);
    if (Own(bus) || !bus.interface()->isServiceRegistered(QLatin1String(kBusName)))
        return false;
    if (CallRunningProgram(bus, files))
        return true;
    // The program that held the name may have ended meanwhile.
    Own(bus);
    return false;
}

void ServeOtherLaunches(TForm1& form) {
    if (served == nullptr)
        return;
    served->Serve([&form](const QStringList& paths) { form.TakeHandOver(paths); });
    QObject::connect(qApp, &QGuiApplication::lastWindowClosed, served, [] {
        served->Close();
        QDBusConnection::sessionBus().interface()->unregisterService(QLatin1String(kBusName));
    });
}

} // namespace vorlane::app
