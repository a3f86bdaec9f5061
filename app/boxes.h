// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text across the window boundary, and the question box that the main
// window and the conversions' windows share.

#include <QPointer>
#include <QString>

#include <string>

class QMessageBox;

namespace vorlane::app {

QString FromLocal(const std::string& s);
std::string ToLocal(const QString& s);

// A modal question titled with the application's name, "Oui" or "Non"; "Non"
// is the default and the answer of Escape and of the close box.
// While it shows, *showing points to it, so that its owner can close it
// (an answer of "Non").
bool AskYesNo(const char* name, const std::string& text, QPointer<QMessageBox>* showing = nullptr);
// The same with other words than "Oui" and "Non" (UTF-8); true for yes.
bool AskChoice(const char* name, const std::string& text, const char* yes, const char* no,
               QPointer<QMessageBox>* showing = nullptr);

} // namespace vorlane::app
