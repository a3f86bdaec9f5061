#pragma once

// The work behind the "Convertir" button: one session per main window, one
// Conversion per started encoder. The encoder is our child, watched through
// the window's loop and never waited for; each has a window of its own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "convert/child_process.h"
#include "convert/conversion_window.h"
#include "convert/encoder.h"
#include "convert/event_loop.h"
#include "convert/program_finder.h"
#include "convert/progress_report.h"
#include "convert/unique_fd.h"

namespace vorlane::convert {

// How long a stopped encoder has after its quit key before SIGTERM, and after
// that before SIGKILL.
inline constexpr std::chrono::milliseconds kQuitGrace{3000};
inline constexpr std::chrono::milliseconds kTermGrace{2000};
// How much of the encoder's error output is kept, and how many lines are quoted.
inline constexpr std::size_t kErrorTailBytes = 16 * 1024;
inline constexpr std::size_t kErrorTailLines = 8;
// How long an encoder may report no progress before its window says so, and
// how often the window's times are brought up to date meanwhile.
inline constexpr std::chrono::milliseconds kStallAfter{30000};
inline constexpr std::chrono::milliseconds kTick{1000};

// The encoder's argument list: the report options, then the nine pieces,
// each one argument. replace answers the encoder's own question about an
// existing output file before it is asked: nobody could answer it there.
// With writeTo, the output argument is that name instead (ours, so always
// replaced: the answer then decides the rename).
std::vector<std::string> LaunchArguments(const ConversionRequest& request, const SourceInfo& info,
                                         bool replace, const std::string& writeTo = {});

// "1:05" or "1:02:03".
std::string ClockText(std::chrono::seconds duration);
std::string ElapsedText(std::chrono::seconds elapsed);
// An estimate from the share done in the time elapsed; unknown below 1 %.
std::string TimeLeftText(std::optional<int> permille, std::chrono::steady_clock::duration elapsed);
// What the window of a conversion says at its end. A failure gives its
// cause (FailureCause) and what is left of the file when they are known.
std::string EndText(const std::string& source, const std::string& output, const ExitStatus& status,
                    const std::string& errorLines, std::optional<std::uintmax_t> outputSize,
                    const std::string& cause = {}, const std::string& left = {});
// The end of a conversion that the user stopped: what was kept.
std::string StoppedText(const std::string& source, const std::string& output,
                        std::optional<std::uintmax_t> outputSize);
std::string OverwriteQuestion(const std::string& output);
// In place of the time left while the encoder has not progressed for `still`.
std::string StallText(std::chrono::seconds still);
// Whether an output of `produced` seconds is the whole of a source of
// `announced`: within 0.5 s or 2 %.
bool LengthsAgree(double produced, double announced);
// The end of an encoder that ended well with an output that is not the whole
// source; produced is unknown when the output could not be read.
std::string IncompleteText(const std::string& output, std::optional<double> produced,
                           double announced, std::optional<std::uintmax_t> outputSize);

// How many encoders run at once: half the processor cores, at least one (an
// encoder keeps about one and a half cores busy). VORLANE_MAX_ENCODERS, a
// positive number, sets it lower or higher, so that tests see the queue.
std::size_t EncoderLimit();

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
    // Ends the encoder cleanly: its quit key, then signals if it lingers.
    // A waiting conversion ends without starting.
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
    // Checking: the encoder ended well and the output's length is being read.
    enum class Phase { Idle, Waiting, Probing, Encoding, Checking, Ended };

    void OnProbeOutput();
    void OnProbeEnd();
    void StartEncoder(const SourceInfo& info);
    bool StartCheck();
    void OnCheckEnd(const SourceInfo& produced);
    void Tick();
    void End(std::string text, bool succeeded);
    void OnReport();
    void OnErrors();
    void OnEnd();
    void ShowProgress();
    void Escalate(int signal);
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
    UniqueFd sourceLock_;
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
    bool succeeded_ = false;
    ConversionView* view_ = nullptr;
    std::function<void()> ended_;
};

class ConversionSession {
public:
    // At most maxEncoders conversions run at once; the others wait, oldest first.
    ConversionSession(ConversionWindow& window, EventLoop& loop,
                      std::size_t maxEncoders = EncoderLimit());
    ~ConversionSession();
    ConversionSession(const ConversionSession&) = delete;
    ConversionSession& operator=(const ConversionSession&) = delete;

    void SpeedButton2Click();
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

    ConversionWindow& window_;
    EventLoop& loop_;
    std::size_t maxEncoders_;
    std::vector<std::shared_ptr<Conversion>> conversions_;
    bool closed_ = false;
    bool starting_ = false, startAgain_ = false; // StartWaiting() runs, and was asked again
};

} // namespace vorlane::convert
