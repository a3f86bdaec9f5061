// SPDX-License-Identifier: GPL-3.0-or-later
// The bare Qt window with one line of text in the window font: the first
// text loads the font database, which every window that draws text pays.

#include <QApplication>
#include <QLabel>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Text :: 0.1"));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(12);
    window.setFont(font);
    window.resize(341, 188);
    QLabel label(QStringLiteral("Fichier à convertir (*.flv) :"), &window);
    label.move(8, 8);
    label.adjustSize();
    window.show();
    return QApplication::exec();
}
