// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The window operations that the download handlers use; the Qt window
// implements them, tests use a recording stand-in.

#include <cstdint>
#include <string>

namespace vorlane::download {

class DownloadWindow {
public:
    virtual ~DownloadWindow() = default;

    virtual std::string AddressText() const = 0;
    virtual void SetDownloadEnabled(bool enabled) = 0;
    virtual void ShowMessage(const std::string& text) = 0;
    // Runs the save dialog proposing `proposedName`; false on cancel.
    virtual bool ExecuteSaveDialog(const std::string& proposedName, std::string& chosenPath) = 0;
    virtual void ExpandWindow() = 0;
    virtual void CollapseWindow() = 0;
    virtual void SetProgressText(const std::string& text) = 0;
    // The rate and the time left, beside the count; empty between bodies.
    virtual void SetRateText(const std::string& /*text*/) {}
    // The bar's range and position in bytes, whatever the bar does to show them.
    virtual void SetProgressMax(std::int64_t max) = 0;
    virtual std::int64_t ProgressMax() const = 0;
    virtual void SetProgressPosition(std::int64_t position) = 0;
    // The output of a conversion of this program that is reading path, or empty.
    virtual std::string ConversionReading(const std::string& /*path*/) const { return {}; }
    // A download that was sent has ended, done or not; path is the chosen file.
    virtual void DownloadEnded(bool done, const std::string& path) = 0;
};

} // namespace vorlane::download
