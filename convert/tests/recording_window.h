// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Recording stand-ins for the main window and the conversions' windows, for
// the conversion session away from Qt (its unit tests and the bench).

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/conversion_session.h"

namespace vorlane::test_media {

// Keeps every call made to a conversion's window in public fields, for the tests to read back.
class RecordingView : public convert::ConversionView {
public:
    struct Progress {
        std::optional<int> permille;
        std::string elapsed, left;
    };
    void ShowProgress(std::optional<int> permille, const std::string& elapsed,
                      const std::string& left) override {
        progress.push_back({permille, elapsed, left});
    }
    // ends keeps every text, while succeeded holds the flag of the latest call.
    void ShowEnd(bool succeeded, const std::string& text) override {
        ends.push_back(text);
        this->succeeded = succeeded;
    }
    void ShowWaiting() override { ++waits; }
    void ShowStopped(const std::string& text) override {
        // Goes through ShowEnd with false, so a stopped view also has an end and has not
        // succeeded; stopped tells it apart.
        ShowEnd(false, text);
        stopped = true;
    }
    void ShowNote(const std::string& note) override { notes.push_back(note); }

    // Set by OpenConversionWindow and reset by RecordingWindow::Close.
    std::shared_ptr<convert::Conversion> conversion;
    std::vector<Progress> progress;
    std::vector<std::string> ends;
    std::vector<std::string> notes;
    int waits = 0;
    bool succeeded = false, stopped = false;
};

class RecordingWindow : public convert::ConversionWindow {
public:
    convert::ConversionRequest RequestedConversion() const override {
        convert::ConversionRequest request{source, destination, baseName, {}, programFile};
        // codec picks the one entry of checked that is set: the default 1 gives {false, true,
        // false}.
        request.checked[static_cast<std::size_t>(codec)] = true;
        return request;
    }
    bool AskYesNo(const std::string& name, const std::string& text) override {
        questions.push_back(name + " " + text);
        // Every question gets the same answer, and false is "Non".
        return answer;
    }
    convert::ConversionView&
    OpenConversionWindow(std::shared_ptr<convert::Conversion> conversion) override {
        // Each view is held by a unique_ptr, so the returned reference stays valid as views grows.
        views.push_back(std::make_unique<RecordingView>());
        views.back()->conversion = std::move(conversion);
        return *views.back();
    }
    // The user closes a conversion's window.
    void Close(std::size_t index) {
        // Detaches the conversion and drops this view's pointer. The view itself stays, so view
        // indices do not shift.
        views[index]->conversion->Detach();
        views[index]->conversion.reset();
    }

    std::string source, destination, baseName, programFile;
    int codec = 1;
    bool answer = false;
    std::vector<std::string> questions;
    std::vector<std::unique_ptr<RecordingView>> views;
};

} // namespace vorlane::test_media
