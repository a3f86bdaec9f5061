// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/boxes.h"

#include <QMessageBox>
#include <QPushButton>

namespace vorlane::app {

// The size is passed explicitly, so bytes after an embedded NUL are kept rather than ending the
// string.
QString FromLocal(const std::string& s) {
    return QString::fromLocal8Bit(s.data(), static_cast<qsizetype>(s.size()));
}

std::string ToLocal(const QString& s) {
    return s.toLocal8Bit().toStdString();
}

bool AskYesNo(const char* name, const std::string& text, QPointer<QMessageBox>* showing) {
    return AskChoice(name, text, "Oui", "Non", showing);
}

// The text is plain so that a file name holding markup characters shows literally. The same button
// is both the default and the escape button, so Enter on the untouched box, Escape and the close
// box all answer false. Since showing is a QPointer, it goes null by itself once the box on this
// stack is destroyed at return.
bool AskChoice(const char* name, const std::string& text, const char* yesText, const char* noText,
               QPointer<QMessageBox>* showing) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Vorlane"), FromLocal(text),
                    QMessageBox::NoButton);
    box.setObjectName(QLatin1String(name));
    box.setTextFormat(Qt::PlainText);
    QPushButton* yes = box.addButton(QString::fromUtf8(yesText), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QString::fromUtf8(noText), QMessageBox::NoRole);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    if (showing != nullptr)
        *showing = &box;
    box.exec();
    return box.clickedButton() == yes;
}

} // namespace vorlane::app
