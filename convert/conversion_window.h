// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window operations that the conversion uses; the Qt windows implement
// them, tests use recording stand-ins.

#include <memory>
#include <optional>
#include <string>

#include "convert/encoder.h"

namespace vorlane::convert {

class Conversion;

// The window of one conversion.
class ConversionView {
public:
    virtual ~ConversionView() = default;
    // permille of the source converted, or nothing for a busy bar; the two
    // time texts are ready to show.
    virtual void ShowProgress(std::optional<int> permille, const std::string& elapsed,
                              const std::string& left) = 0;
    // The end, once, with its French text.
    virtual void ShowEnd(bool succeeded, const std::string& text) = 0;
    // Not started yet: as many encoders run as the machine takes.
    virtual void ShowWaiting() = 0;
    // The end of a conversion stopped on request ("Arrêtée"), once, in place of ShowEnd.
    virtual void ShowStopped(const std::string& text) { ShowEnd(false, text); }
    // A short note on the conversion, such as its output renamed.
    virtual void ShowNote(const std::string& note) { static_cast<void>(note); }
};

// The main window, as the "Convertir" button sees it.
class ConversionWindow {
public:
    virtual ~ConversionWindow() = default;
    // What the page holds now; the base name is BaseName as the open dialog set it.
    virtual ConversionRequest RequestedConversion() const = 0;
    // A question box with "Oui" and "Non" (the default); true for "Oui".
    virtual bool AskYesNo(const std::string& name, const std::string& text) = 0;
    // Opens the window of a conversion that has just started; it stays
    // until the user closes it, and then calls conversion->Detach().
    virtual ConversionView& OpenConversionWindow(std::shared_ptr<Conversion> conversion) = 0;
};

} // namespace vorlane::convert
