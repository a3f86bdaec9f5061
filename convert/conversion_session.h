// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The work behind the "Convertir" button: one session per main window, one
// Conversion per started encoder, each with a window of its own.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "convert/conversion.h"
#include "convert/conversion_window.h"
#include "convert/event_loop.h"
#include "convert/program_finder.h"

namespace vorlane::convert {

// How many encoders run at once: half the processor cores, at least one (an
// encoder keeps about one and a half cores busy). VORLANE_MAX_ENCODERS, a
// positive number, sets it lower or higher, so that tests see the queue.
std::size_t EncoderLimit();

class ConversionSession {
public:
    // At most maxEncoders conversions run at once; the others wait, oldest first.
    ConversionSession(ConversionWindow& window, EventLoop& loop,
                      std::size_t maxEncoders = EncoderLimit());
    ~ConversionSession();
    ConversionSession(const ConversionSession&) = delete;
    ConversionSession& operator=(const ConversionSession&) = delete;

    void SpeedButton2Click();
    // One of the files opened together (dropped, or named on the command
    // line), with the page's codec, destination and program: its output is
    // named after its whole name less the extension, beside it when no
    // destination is typed, and a name that another conversion takes gets
    // the first free " (2)", " (3)"..., which its window is told. Raises
    // EEncoderError as the click does.
    void ConvertOneOf(const std::string& source);
    // The main window closes: what still waits never starts.
    void Close();

    // The conversions whose encoder has not ended yet.
    std::size_t Running() const;
    // The conversions waiting for their turn.
    std::size_t Waiting() const;
    std::size_t MaxEncoders() const { return maxEncoders_; }
    // The output of a conversion that has not ended and reads path, or empty.
    std::string ConversionReading(const std::string& path) const;

private:
    void StartWaiting();
    // freeName: a name that another conversion takes is numbered, not refused.
    void Begin(ConversionRequest request, bool freeName);
    // The first of output, "output (2)"... that no conversion that has not ended writes.
    std::string FreeOutput(const ConversionRequest& request) const;

    ConversionWindow& window_;
    EventLoop& loop_;
    std::size_t maxEncoders_;
    std::vector<std::shared_ptr<Conversion>> conversions_;
    bool closed_ = false;
    bool starting_ = false, startAgain_ = false; // StartWaiting() runs, and was asked again
};

} // namespace vorlane::convert
