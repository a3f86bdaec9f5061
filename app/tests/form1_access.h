// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What tests and benches reach inside a main window that the window shows to
// nobody else: its HTTP client, to hook its events and shorten its waits,
// the program file that they point at a scratch folder, and its state.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "app/controls.h"
#include "app/conversions_form.h"
#include "app/form1.h"
#include "download/http/id_http.h"

namespace vorlane::app {

struct TForm1Access {
    static http::TIdHTTP& Client(TForm1& form) { return form.session_.IdHTTP; }
    static std::string& ProgramFile(TForm1& form) { return form.ProgramFile; }
    static std::string& BaseName(TForm1& form) { return form.BaseName; }
    // What the open dialog proposes next: "lol", then the last confirmed path.
    static const std::string& OpenDialogFileName(const TForm1& form) { return form.openFileName_; }
    // Text height ratio applied to the layout at creation (1 with a 14-px font).
    static double Scale(const TForm1& form) { return form.ui_.scale; }
    // Encoders started from the window that have not ended yet.
    static std::size_t ConversionsRunning(const TForm1& form) {
        return form.conversions_.Running();
    }
    // The conversions' window, or null before the first conversion.
    static ConversionsForm* Conversions(const TForm1& form) { return form.Conversions(); }
    // Its rows, oldest first; none before the first conversion.
    static std::vector<ConversionRow*> ConversionRows(const TForm1& form) {
        return form.Conversions() ? form.Conversions()->Rows() : std::vector<ConversionRow*>{};
    }
    static std::size_t ConversionsWaiting(const TForm1& form) {
        return form.conversions_.Waiting();
    }
    static std::int64_t ProgressPosition(const TForm1& form) {
        return form.ui_.ProgressBarDownload->Count();
    }
    // The download of the last click.
    static const std::string& VideoId(const TForm1& form) { return form.session_.VideoId; }
    static const std::string& SaveFileName(const TForm1& form) {
        return form.session_.SaveFileName;
    }
    // True from the first step of a download click until it has returned.
    static bool DownloadRunning(const TForm1& form) { return form.session_.Running(); }
};

} // namespace vorlane::app
