#include <QApplication>

#include "app/form1.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vorlane"));
    vorlane::app::TForm1 form;
    form.show();
    return QApplication::exec();
}
