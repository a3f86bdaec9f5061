// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One started conversion: the prober, then the encoder, watched through the
// window's loop and never waited for, then the check of the output's length.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "convert/child_process.h"
#include "convert/conversion_window.h"
#include "convert/encoder.h"
#include "convert/event_loop.h"
#include "convert/progress_report.h"
#include "posix/unique_fd.h"

namespace vorlane::convert {

// How long a stopped encoder has after SIGTERM before SIGKILL.
inline constexpr std::chrono::milliseconds kTermGrace{2000};
// How much of the encoder's error output is kept, and how many lines are quoted.
inline constexpr std::size_t kErrorTailBytes = 16 * 1024;
inline constexpr std::size_t kErrorTailLines = 8;
// How long an encoder may report no progress before its window says so, and
// how often the window's times are brought up to date meanwhile.
inline constexpr std::chrono::milliseconds kStallAfter{30000};
inline constexpr std::chrono::milliseconds kTick{1000};

class Conversion {
public:
    // prober is ffprobe's path, empty when there is none.
    Conversion(EventLoop& loop, std::string encoder, std::string prober,
               const ConversionRequest& request, bool replace);
    // Stops watching. An encoder that still runs goes on to the end of its file.
    ~Conversion();
    Conversion(const Conversion&) = delete;
    Conversion& operator=(const Conversion&) = delete;

    // Takes a shared lock on the source (EEncoderError when a writer holds
    // it), asks the prober what the source holds, then starts the encoder with
    // arguments fitted to it. Without a prober the encoder starts at once,
    // and EEncoderError tells when it cannot be executed; a start after the
    // probe that fails ends the conversion with that text.
    void Start();
    // The window that shows this conversion from now on; it gets the state at once.
    void Attach(ConversionView& view);
    // The window has gone; the conversion goes on unseen.
    void Detach();
    // Ends the encoder, which removes what it wrote: SIGTERM, then SIGKILL
    // if it lingers. A waiting conversion ends without starting. The end is
    // told as stopped, unless the encoder had ended well meanwhile.
    void Stop();
    // Waits for its turn instead of starting; StartWaiting() starts it.
    void Hold();
    // Starts a held conversion; a start that fails ends it with the reason.
    void StartWaiting();
    // Called once the conversion has ended, however it ended.
    void OnEnded(std::function<void()> ended) { ended_ = std::move(ended); }
    // From now on, how long without progress the window waits before saying so.
    void SetStallAfter(std::chrono::milliseconds after) { stallAfter_ = after; }

    bool Running() const { return phase_ == Phase::Probing || phase_ == Phase::Encoding; }
    bool Waiting() const { return phase_ == Phase::Waiting; }
    // Its end told: nothing of it runs or is watched any more.
    bool Ended() const { return phase_ == Phase::Ended; }
    const std::string& Source() const { return source_; }
    const std::string& Output() const { return output_; }
    const std::optional<ExitStatus>& Status() const { return status_; }
    pid_t EncoderPid() const { return encoderPid_; }

private:
    enum class Phase { Idle, Waiting, Probing, Encoding, Ended };

    void OnProbeOutput();
    void OnProbeEnd();
    void StartEncoder(const SourceInfo& info);
    // Enters phase with the prober's report and end watched through the loop.
    void WatchProber(Phase phase);
    void Tick();
    void End(std::string text, bool succeeded, bool stopped = false);
    void TellEnd();
    void OnReport();
    void OnErrors();
    void OnEnd();
    void ShowProgress();
    void Escalate();
    void Forget(int& fd);
    std::string WhatIsLeft(const ExitStatus& status) const;

    EventLoop& loop_;
    std::string encoderPath_, proberPath_;
    ConversionRequest request_;
    bool replace_;
    std::string source_, output_;
    std::optional<std::int64_t> durationUs_;
    std::string written_;   // the encoder's file until it takes output_'s name
    std::string probeNote_; // why the source could not be examined, if it could not
    bool probeRan_ = false; // ffprobe ran, and could not read the source
    bool stopAsked_ = false;

    Phase phase_ = Phase::Idle;
    std::unique_ptr<ChildProcess> prober_;
    std::string probeOutput_;
    int probeOutputFd_ = -1, probeEndFd_ = -1; // watched
    // Shared with the encoder, which keeps it to its end.
    posix::UniqueFd sourceLock_;
    std::unique_ptr<ChildProcess> encoder_;
    pid_t encoderPid_ = -1;
    std::optional<std::uintmax_t> outputSize_;
    int reportFd_ = -1, errorFd_ = -1, endFd_ = -1; // watched
    int stopTimer_ = 0;
    int tickTimer_ = 0;
    std::chrono::milliseconds stallAfter_ = kStallAfter;
    std::chrono::steady_clock::time_point startTime_, lastProgress_;
    ProgressBlock lastBlock_;
    ProgressReader reader_;
    TextTail errors_{kErrorTailBytes};
    std::optional<int> permille_;
    std::optional<ExitStatus> status_;
    std::string endText_;
    bool succeeded_ = false, stopped_ = false;
    ConversionView* view_ = nullptr;
    std::function<void()> ended_;
};

} // namespace vorlane::convert
