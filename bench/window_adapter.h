#pragma once

// The download page's operations on the real main window, for the benchmark
// only; the window will carry its own once the download is wired into it.

#include <algorithm>
#include <climits>

#include "app/form1.h"
#include "download/download_window.h"

namespace vorlane::bench {

class FormWindow final : public download::DownloadWindow {
public:
    explicit FormWindow(app::TForm1& form) : form_(form) {}

    std::string AddressText() const override { return form_.AddressText(); }
    void SetDownloadEnabled(bool enabled) override { form_.SetDownloadEnabled(enabled); }
    void ShowMessage(const std::string& text) override { form_.ShowMessage(text); }
    bool ExecuteSaveDialog(const std::string&, std::string&) override { return false; }
    void ExpandWindow() override { form_.ExpandWindow(); }
    void CollapseWindow() override { form_.CollapseWindow(); }
    void SetProgressText(const std::string& text) override { form_.SetProgressText(text); }
    void SetProgressMax(std::int64_t max) override { form_.SetProgressMax(ToBar(max)); }
    std::int64_t ProgressMax() const override { return form_.ProgressMax(); }
    void SetProgressPosition(std::int64_t position) override {
        form_.SetProgressPosition(ToBar(position));
    }

private:
    // The bar holds 32-bit values.
    static int ToBar(std::int64_t v) {
        return static_cast<int>(std::clamp<std::int64_t>(v, 0, INT_MAX));
    }
    app::TForm1& form_;
};

} // namespace vorlane::bench
