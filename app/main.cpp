#include <QApplication>
#include <QDir>

#include "app/drops.h"
#include "app/form1.h"
#include "app/single_instance.h"
#include "app/translation.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    // Lets the desktop match the window to vorlane.desktop (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("vorlane"));
    // One program per desktop session: a later launch hands its files over.
    if (vorlane::app::HandOverToRunningProgram())
        return 0;
    vorlane::app::InstallToolkitTranslation(app);
    vorlane::app::TForm1 form;
    form.show();
    vorlane::app::ServeOtherLaunches(form);
    // Qt has taken its own options out of argv; the rest name files, handled
    // once the window is up, as a drop of them.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    const QStringList files = vorlane::app::FileArguments(arguments, QDir::currentPath());
    if (!files.isEmpty())
        QMetaObject::invokeMethod(
            &form, [&form, files] { form.OpenFiles(files); }, Qt::QueuedConnection);
    return QApplication::exec();
}
