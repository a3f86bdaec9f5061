#pragma once

// Text across the window boundary, and the question box that the main
// window and the conversions' windows share.

#include <QString>

#include <string>

namespace vorlane::app {

QString FromLocal(const std::string& s);
std::string ToLocal(const QString& s);

// A modal question titled with the application's name, "Oui" or "Non"; "Non"
// is the default and the answer of Escape and of the close box.
bool AskYesNo(const char* name, const std::string& text);

} // namespace vorlane::app
