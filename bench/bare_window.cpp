// SPDX-License-Identifier: GPL-3.0-or-later
// The smallest Qt window program: the start-up time that Qt itself costs.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Bare :: 0.1"));
    window.resize(341, 188);
    window.show();
    return QApplication::exec();
}
