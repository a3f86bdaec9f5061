// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QDir>

#include "app/command_line.h"
#include "app/drops.h"
#include "app/form1.h"
#include "app/single_instance.h"
#include "app/translation.h"

int main(int argc, char** argv) {
    if (const std::optional<int> status = vorlane::app::AnswerCommandLine(argc, argv))
        return *status;
    // Qt would take its options after "--" too: it sees only those before.
    const int optionsEnd = vorlane::app::OptionsEnd(argc, argv);
    QStringList afterOptions;
    for (int i = optionsEnd; i < argc; ++i)
        afterOptions.push_back(QString::fromLocal8Bit(argv[i]));
    int toolkitArgc = optionsEnd;
    QApplication app(toolkitArgc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    // Lets the desktop match the window to vorlane.desktop (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("vorlane"));
    // Qt has taken its own options out of argv; the rest name files, relative
    // to this launch's folder.
    QStringList arguments;
    for (int i = 0; i < toolkitArgc; ++i)
        arguments.push_back(QString::fromLocal8Bit(argv[i]));
    arguments += afterOptions;
    const QStringList files = vorlane::app::FileArguments(arguments, QDir::currentPath());
    // One program per desktop session: a later launch hands its files over.
    if (vorlane::app::HandOverToRunningProgram(files))
        return 0;
    vorlane::app::InstallToolkitTranslation(app);
    vorlane::app::TForm1 form;
    form.show();
    vorlane::app::ServeOtherLaunches(form);
    // Handled once the window is up, as a drop of them.
    if (!files.isEmpty())
        QMetaObject::invokeMethod(
            &form, [&form, files] { form.OpenFiles(files); }, Qt::QueuedConnection);
    return QApplication::exec();
}
