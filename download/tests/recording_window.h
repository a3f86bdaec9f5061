// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A stand-in for the window that records what the download handlers do to it.

#include "download/download_window.h"
#include "tests/support/files.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vorlane::download {

using Log = std::vector<std::string>;

// Records what the handlers do to the window, in order.
class RecordingWindow : public DownloadWindow {
public:
    std::string AddressText() const override { return address; }
    void SetDownloadEnabled(bool enabled) override {
        log.push_back(enabled ? "enable" : "disable");
        this->enabled = enabled;
    }
    void ShowMessage(const std::string& text) override { log.push_back("message " + text); }
    bool ExecuteSaveDialog(const std::string& proposed, std::string& chosen) override {
        log.push_back("dialog " + proposed);
        chosen = savePath;
        return !savePath.empty();
    }
    void ExpandWindow() override { log.push_back("expand"); }
    void CollapseWindow() override { log.push_back("collapse"); }
    void SetProgressText(const std::string& text) override {
        log.push_back("text " + text);
        if (onProgressText)
            onProgressText();
    }
    // Apart from the log, which the tests compare whole: when it comes depends on time.
    void SetRateText(const std::string& text) override { rates.push_back(text); }
    void SetProgressMax(std::int64_t value) override {
        max = value;
        log.push_back("max " + std::to_string(value));
    }
    std::int64_t ProgressMax() const override { return max; }
    std::string ConversionReading(const std::string& path) const override {
        return path == convertedPath ? convertedInto : "";
    }
    void SetProgressPosition(std::int64_t value) override {
        log.push_back("position " + std::to_string(value));
    }
    // Apart from the log: the end is what the desktop is told.
    void DownloadEnded(bool done, const std::string& path) override {
        ends.push_back((done ? "done " : "failed ") + path);
    }

    std::string address;
    std::string savePath;
    std::string convertedPath, convertedInto; // a conversion reads the one into the other
    std::int64_t max = 100;
    bool enabled = true;
    Log log;
    Log ends;
    Log rates;
    std::function<void()> onProgressText;
};

using test::LockedByOthers;
using test::ReadFile;

} // namespace vorlane::download
