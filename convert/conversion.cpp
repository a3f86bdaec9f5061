// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/conversion.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/conversion_text.h"
#include "convert/destination.h"
#include "convert/failure_cause.h"
#include "convert/flv_facts.h"
#include "convert/output_guard.h"
#include "convert/program_finder.h"

namespace vorlane::convert {

namespace {

// Gives the file's size in bytes, or nothing when std::filesystem reports an error such as a
// missing file. The error_code overload keeps it from throwing.
std::optional<std::uintmax_t> FileSize(const std::string& path) {
    std::error_code ec;
    if (const auto bytes = std::filesystem::file_size(path, ec); !ec)
        return bytes;
    return std::nullopt;
}

// Replaces each occurrence of from with to, in place. The next search starts after the inserted
// text, so a to that contains from is not replaced again. Example: "a x.tmp b" with from "x.tmp"
// and to "out.mkv" is found at 2, replaced, and the search resumes at 2 + 7.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    // An empty from would match at every position and the loop would never move on.
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

// Nothing runs yet: output_ is worked out once from the request and stays fixed, and the phase
// stays Idle until Start or Hold.
Conversion::Conversion(EventLoop& loop, std::string encoder, std::string prober,
                       const ConversionRequest& request, bool replace)
    : loop_(loop), encoderPath_(std::move(encoder)), proberPath_(std::move(prober)),
      request_(request), replace_(replace), source_(request.source), output_(OutputPath(request)) {}

// Only stops the loop from calling back into a destroyed object: each watched descriptor is
// unwatched and each pending timer is cancelled. No child is signalled here.
Conversion::~Conversion() {
    for (int* fd : {&probeOutputFd_, &probeEndFd_, &reportFd_, &errorFd_, &endFd_})
        Forget(*fd);
    for (const int timer : {stopTimer_, tickTimer_})
        if (timer != 0)
            loop_.CancelTimer(timer);
}

// Unwatches fd only when it is open, then marks it -1. A second call, or a call on a descriptor
// never opened, does nothing more, and the -1 is what OnEnd and OnProbeEnd test.
void Conversion::Forget(int& fd) {
    if (fd >= 0)
        loop_.Unwatch(fd);
    fd = -1;
}

void Conversion::Start() {
    // The lock is taken before anything else and is released by End or by the encoder's end.
    sourceLock_ = LockSource(source_);
    startTime_ = std::chrono::steady_clock::now();
    // A folder that cannot take the file is told before anything runs.
    if (std::string problem = DestinationProblem(output_); !problem.empty()) {
        End(FailedText(source_, output_) + problem, false);
        return;
    }
    // The tick is started before any child, so the elapsed time also moves while probing.
    tickTimer_ = loop_.StartTimer(kTick, [this] { Tick(); });
    // A source that tells everything of itself needs no ffprobe.
    if (const std::optional<SourceInfo> facts = ReadSourceFacts(source_)) {
        // Seconds become microseconds, the unit of the report's out time; for example, 12.5 s
        // gives 12 500 000.
        durationUs_ = static_cast<std::int64_t>(*facts->durationSeconds * 1e6);
        try {
            // On this path a failed launch ends the conversion with its reason instead of
            // propagating.
            StartEncoder(*facts);
        } catch (const EEncoderError& e) {
            End(FailedText(source_, output_) + e.what(), false);
        }
        return;
    }
    if (proberPath_.empty()) {
        probeNote_ = ProberMissingNote();
    } else {
        try {
            prober_ = std::make_unique<ChildProcess>(proberPath_, ProbeArguments(source_),
                                                     ChildStreams{.output = true, .errors = true});
        } catch (const EEncoderError& e) {
            // A prober that cannot run is as good as none.
            probeNote_ = e.what();
        }
    }
    if (!prober_) {
        // Unlike on the facts path, an EEncoderError from this call goes on to the caller of
        // Start.
        StartEncoder(SourceInfo{});
        return;
    }
    // From here the encoder is started only by OnProbeEnd, once the prober has ended.
    WatchProber(Phase::Probing);
}

// Appends whatever the pipe holds to probeOutput_. When ReadAvailable reports the pipe closed, the
// descriptor stops being watched.
void Conversion::OnProbeOutput() {
    if (!ReadAvailable(probeOutputFd_, probeOutput_))
        Forget(probeOutputFd_);
}

// Runs when the end descriptor wakes. Reap gives nothing while the process has not gone, so the
// call simply waits for the next wake.
void Conversion::OnProbeEnd() {
    const std::optional<ExitStatus> status = prober_->Reap();
    if (!status)
        return;
    // The process may end before its last bytes were read, so the pipe is drained once more before
    // it is closed.
    if (probeOutputFd_ >= 0)
        OnProbeOutput();
    Forget(probeOutputFd_);
    Forget(probeEndFd_);
    // A prober that failed tells nothing: the arguments are those for an unknown source.
    const SourceInfo info = status->Succeeded() ? ParseProbeOutput(probeOutput_) : SourceInfo{};
    probeOutput_.clear();
    // Stop during probing has already set Ended, so the prober is only freed here and no encoder
    // starts.
    if (phase_ != Phase::Probing) {
        prober_.reset();
        return; // stopped while probing: only reaped
    }
    if (!info.answered) {
        // Marks that ffprobe did run. End then leaves out the note when the encoder fails, and
        // keeps it when the encoder succeeds.
        probeRan_ = true;
        // Its errors are a line or two, waiting in the pipe.
        std::string errors;
        // The error pipe is read once without being watched; bytes that have not arrived yet are
        // not waited for.
        ReadAvailable(prober_->ErrorFd(), errors);
        probeNote_ = ProbeFailedNote(errors);
    }
    prober_.reset();
    // A missing or zero duration leaves durationUs_ empty. The bar then shows no share done, and
    // OnEnd makes no short-output check.
    if (info.durationSeconds && *info.durationSeconds > 0)
        durationUs_ = static_cast<std::int64_t>(*info.durationSeconds * 1e6);
    try {
        StartEncoder(info);
    } catch (const EEncoderError& e) {
        End(FailedText(source_, output_) + e.what(), false);
        return;
    }
    // The view gets the encoding state at once rather than at the next tick.
    ShowProgress();
}

// Throws EEncoderError when room is short, no hidden name can be made, or the child cannot be
// launched. Member state changes only after a successful launch: phase Encoding, and the report,
// error and end descriptors watched.
void Conversion::StartEncoder(const SourceInfo& info) {
    const EncoderPreset* preset = CheckedPreset(request_);
    // The room check runs only when a preset is found and a size can be estimated; otherwise the
    // encoder starts without it.
    if (preset != nullptr)
        if (const std::optional<std::uintmax_t> size = EstimatedSize(*preset, info))
            if (std::string problem = RoomProblem(output_, *size); !problem.empty())
                throw EEncoderError(problem);
    // The file takes its name only once whole, so a failure leaves nothing and
    // a file being replaced stays as it is until then.
    const WrittenName written =
        MakeWrittenName(output_, preset != nullptr ? std::string(preset->extension) : "");
    if (written.path.empty())
        throw EEncoderError(CannotWriteText(output_, written.error));
    ChildStreams streams{.errors = true, .report = true};
    // The child inherits the lock descriptor, so the shared lock lasts as long as the encoder even
    // after sourceLock_ is reset.
    if (sourceLock_.Valid())
        streams.inherited.push_back(sourceLock_.Get());
    try {
        encoder_ = std::make_unique<ChildProcess>(
            encoderPath_, LaunchArguments(request_, info, replace_, written.path), streams,
            WrittenFile{written.path, output_, replace_, durationUs_.value_or(0)});
    } catch (const EEncoderError&) {
        ::unlink(written.path.c_str());
        throw;
    }
    // Kept apart because encoder_ is freed in OnEnd while EncoderPid() still answers.
    encoderPid_ = encoder_->Pid();
    written_ = written.path;
    phase_ = Phase::Encoding;
    // Stall time counts from the launch, not from Start, so probing time is not taken as a stall.
    lastProgress_ = std::chrono::steady_clock::now();
    reportFd_ = encoder_->ReportFd();
    errorFd_ = encoder_->ErrorFd();
    endFd_ = encoder_->EndFd();
    loop_.Watch(reportFd_, [this] { OnReport(); });
    loop_.Watch(errorFd_, [this] { OnErrors(); });
    loop_.Watch(endFd_, [this] { OnEnd(); });
}

void Conversion::WatchProber(Phase phase) {
    phase_ = phase;
    probeOutputFd_ = prober_->OutputFd();
    probeEndFd_ = prober_->EndFd();
    loop_.Watch(probeOutputFd_, [this] { OnProbeOutput(); });
    loop_.Watch(probeEndFd_, [this] { OnProbeEnd(); });
}

// The fired timer's id is cleared first. The timer is set again only while probing or encoding, so
// the chain stops by itself after End.
void Conversion::Tick() {
    tickTimer_ = 0;
    if (!Running())
        return;
    ShowProgress();
    tickTimer_ = loop_.StartTimer(kTick, [this] { Tick(); });
}

// Sets Ended, cancels the timers, releases the lock and keeps the text and flags for a view
// attached later. Only then does it tell the view and call ended_, which may start other
// conversions through the session.
void Conversion::End(std::string text, bool succeeded, bool stopped) {
    phase_ = Phase::Ended;
    // A source that ffprobe could not read is told by the encoder's failure.
    if (!probeNote_.empty() && (succeeded || !probeRan_))
        text += NotExaminedText(probeNote_);
    // Each id is set back to 0 so that the destructor does not cancel it a second time.
    for (int* timer : {&stopTimer_, &tickTimer_}) {
        if (*timer != 0)
            loop_.CancelTimer(*timer);
        *timer = 0;
    }
    sourceLock_.Reset();
    endText_ = std::move(text);
    succeeded_ = succeeded;
    stopped_ = stopped;
    if (view_ != nullptr)
        TellEnd();
    if (ended_)
        ended_();
}

// Only the phase and the view change; nothing runs until StartWaiting.
void Conversion::Hold() {
    phase_ = Phase::Waiting;
    if (view_ != nullptr)
        view_->ShowWaiting();
}

// Unlike a direct Start, an EEncoderError here ends the conversion, and ended_ then calls back
// into the session.
void Conversion::StartWaiting() {
    try {
        Start();
    } catch (const EEncoderError& e) {
        End(FailedText(source_, output_) + e.what(), false);
        return;
    }
    ShowProgress();
}

// Needs view_ to be set; both callers check it first.
void Conversion::TellEnd() {
    if (stopped_)
        view_->ShowStopped(endText_);
    else
        view_->ShowEnd(succeeded_, endText_);
}

// A newly attached view is brought up to the present state: the end text, the waiting notice, or
// the progress.
void Conversion::Attach(ConversionView& view) {
    view_ = &view;
    if (phase_ == Phase::Ended)
        TellEnd();
    else if (phase_ == Phase::Waiting)
        view_->ShowWaiting();
    else
        ShowProgress();
}

void Conversion::Detach() {
    view_ = nullptr;
}

// A waiting conversion ends at once, and so does a probing one after its prober is killed. An
// encoding one gets SIGTERM once. A second Stop while the grace timer is pending does nothing, and
// so does a Stop after the end.
void Conversion::Stop() {
    if (phase_ == Phase::Waiting) {
        End(StoppedBeforeStartText(), false, true);
        return;
    }
    if (phase_ == Phase::Probing) {
        // Nothing written yet: the probe is ended (and reaped when it has gone)
        // and the encoder never starts.
        stopAsked_ = true;
        // The probe has written nothing, so it is killed outright. probeEndFd_ stays watched so
        // that OnProbeEnd can reap it later.
        prober_->Signal(SIGKILL);
        Forget(probeOutputFd_);
        End(StoppedBeforeStartText(), false, true);
        return;
    }
    if (!Running() || stopTimer_ != 0)
        return;
    stopAsked_ = true;
    // What it wrote is short and goes: nothing to finish, so no quit key.
    encoder_->Signal(SIGTERM);
    // After kTermGrace, Escalate sends SIGKILL if the encoder still runs. End cancels this timer
    // when the encoder ends first.
    stopTimer_ = loop_.StartTimer(kTermGrace, [this] { Escalate(); });
}

void Conversion::Escalate() {
    stopTimer_ = 0;
    if (Running())
        encoder_->Signal(SIGKILL);
}

// The reader yields only whole blocks. lastProgress_ moves only when out time or size changed, so
// identical repeated blocks count toward a stall. For example, 30 000 000 µs of 120 000 000 gives
// 250 permille; the clamp keeps an out time past the announced duration at 1000.
void Conversion::OnReport() {
    std::string bytes;
    const bool open = ReadAvailable(reportFd_, bytes);
    for (const ProgressBlock& block : reader_.Feed(bytes)) {
        if (block.outTimeUs != lastBlock_.outTimeUs || block.totalSize != lastBlock_.totalSize)
            lastProgress_ = std::chrono::steady_clock::now();
        lastBlock_ = block;
        if (durationUs_ && *durationUs_ > 0 && block.outTimeUs) {
            const std::int64_t permille = *block.outTimeUs * 1000 / *durationUs_;
            permille_ = static_cast<int>(std::clamp<std::int64_t>(permille, 0, 1000));
        }
    }
    if (!open)
        Forget(reportFd_);
    ShowProgress();
}

// errors_ keeps only the last kErrorTailBytes (16 KiB) of what ffmpeg writes.
void Conversion::OnErrors() {
    std::string bytes;
    const bool open = ReadAvailable(errorFd_, bytes);
    errors_.Feed(bytes);
    if (!open)
        Forget(errorFd_);
}

// Ends wait for a reap. The pipes are then drained and unwatched and the child is freed. The cases
// are checked in this order: the hidden file still exists, success, stop asked, short output with
// a known duration, and any other failure.
void Conversion::OnEnd() {
    const std::optional<ExitStatus> status = encoder_->Reap();
    if (!status)
        return;
    // Whatever the encoder wrote before its end is in the pipes now.
    if (reportFd_ >= 0)
        OnReport();
    if (errorFd_ >= 0)
        OnErrors();
    Forget(reportFd_);
    Forget(errorFd_);
    Forget(endFd_);
    // Its descriptors and the source's lock go with it.
    encoder_.reset();
    sourceLock_.Reset();
    status_ = status;
    // Read after the child is gone, so this is the placed output, or the file that was there
    // before when nothing was placed.
    outputSize_ = FileSize(output_);
    // A supervisor that removed or placed the file has left no hidden name.
    if (struct stat st{}; ::lstat(written_.c_str(), &st) == 0) {
        // removed is 0 when unlink worked or the file was already gone; otherwise it is the errno,
        // and the text asks the user to remove the file.
        const int removed = ::unlink(written_.c_str()) == 0 || errno == ENOENT ? 0 : errno;
        // Only a file that it would have replaced may stay: ours was the hidden one.
        End(FailedText(source_, output_) +
                SupervisorKilledText(*status, written_, removed,
                                     replace_ && outputSize_ ? KeptAsItWasText(output_) : ""),
            false);
        return;
    }
    // Placed by the supervisor: ended well and whole, also when a stop came too late.
    if (status->Succeeded()) {
        End(EndText(source_, output_, *status, {}, outputSize_), true);
        return;
    }
    if (stopAsked_) {
        End(StoppedText(source_, output_, replace_ && outputSize_), false, true);
        return;
    }
    // produced is known only when the last block is flagged last and carries an out time. Example:
    // 4.4 s produced of 10 s announced sets the bar to 440.
    if (status->exited && status->code == kShortCode && durationUs_) {
        const std::optional<double> produced =
            lastBlock_.last && lastBlock_.outTimeUs
                ? std::optional(static_cast<double>(*lastBlock_.outTimeUs) / 1e6)
                : std::nullopt;
        // The bar shows what the file held.
        permille_ = static_cast<int>(std::clamp(
            produced.value_or(0) * 1e6 / static_cast<double>(*durationUs_) * 1000, 0.0, 1000.0));
        ShowProgress();
        End(IncompleteText(output_, produced, static_cast<double>(*durationUs_) / 1e6,
                           WhatIsLeft(*status)),
            false);
        return;
    }
    // ffmpeg names the file it writes: the user knows it by the output's name.
    std::string lines = errors_.LastLines(kErrorTailLines);
    ReplaceAll(lines, NotAnOption(written_), output_);
    const std::string cause = status->Succeeded()
                                  ? std::string()
                                  : FailureCause(errors_.LastLines(kErrorTailLines),
                                                 {NotAnOption(source_), NotAnOption(written_)});
    // Success is passed through as reported by the status.
    End(EndText(source_, output_, *status, lines, outputSize_, cause, WhatIsLeft(*status)),
        status->Succeeded());
}

// Describes what a failed run left at output_. The two supervisor codes get fixed texts. Otherwise
// output_ is looked up: with replace_, the old file is said to be kept; without it, an existing
// file gets no sentence; when output_ is absent, nothing is left.
std::string Conversion::WhatIsLeft(const ExitStatus& status) const {
    if (status.Succeeded())
        return {};
    if (status.exited && status.code == kNotPlacedCode)
        return NotPlacedText(output_);
    if (status.exited && status.code == kShortCode)
        return replace_ ? KeptAsItWasText(output_) : NothingLeftText();
    struct stat st {};
    if (::stat(output_.c_str(), &st) == 0)
        return replace_ ? KeptAsItWasText(output_) : std::string();
    return NothingLeftText();
}

// Nothing is computed without a view. The share done is sent only with a known duration, and is 0
// before the first report. The last text is the stall notice while encoding once stallAfter_ has
// passed without progress; otherwise it is the time-left estimate.
void Conversion::ShowProgress() {
    if (view_ == nullptr)
        return;
    const auto now = std::chrono::steady_clock::now();
    const auto elapsed = now - startTime_;
    const auto still = now - lastProgress_;
    view_->ShowProgress(durationUs_ ? permille_.value_or(0) : std::optional<int>(),
                        ElapsedText(std::chrono::duration_cast<std::chrono::seconds>(elapsed)),
                        phase_ == Phase::Encoding && still >= stallAfter_
                            ? StallText(std::chrono::duration_cast<std::chrono::seconds>(still))
                            : TimeLeftText(permille_, elapsed));
}

} // namespace vorlane::convert
