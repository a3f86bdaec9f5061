#include <QApplication>

#include "app/form1.h"
#include "app/translation.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    // Lets the desktop match the window to vorlane.desktop (Wayland's app id).
    QGuiApplication::setDesktopFileName(QStringLiteral("vorlane"));
    vorlane::app::InstallToolkitTranslation(app);
    vorlane::app::TForm1 form;
    form.show();
    return QApplication::exec();
}
