#include "convert/conversion_session.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "convert/base_name.h"
#include "convert/destination.h"
#include "convert/failure_cause.h"
#include "convert/flv_facts.h"
#include "convert/output_guard.h"
#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::convert {

namespace {

// Before the nine pieces, so that they keep their order: the report on the
// child's descriptor 3 instead of the status line, and only errors on
// stderr, so that its last lines are the reason of a failure.
constexpr const char* kReportOptions[] = {"-hide_banner", "-loglevel", "error",
                                          "-nostats",     "-progress", "pipe:3"};

// The first line of a failure's end text.
std::string FailedText(const std::string& source, const std::string& output) {
    return text::French("La conversion de « {} » en « {} » a échoué.\n", {source, output});
}

std::string SizeText(std::uintmax_t size) {
    return text::French(size > 1 ? "{} octets" : "{} octet", {text::Grouped(size)});
}

std::optional<std::uintmax_t> FileSize(const std::string& path) {
    std::error_code ec;
    if (const auto bytes = std::filesystem::file_size(path, ec); !ec)
        return bytes;
    return std::nullopt;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty())
        return;
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// The first line of ffprobe's error output, which says why it could not read the source.
std::string FirstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

std::string SignalName(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal))
        return std::string("SIG") + abbrev;
    return std::to_string(signal);
}

} // namespace

std::vector<std::string> LaunchArguments(const ConversionRequest& request, const SourceInfo& info,
                                         bool replace, const std::string& writeTo) {
    std::vector<std::string> args(std::begin(kReportOptions), std::end(kReportOptions));
    // -n: a file that appeared since the question is not replaced unasked.
    args.emplace_back(replace || !writeTo.empty() ? "-y" : "-n");
    for (std::string& piece : EncoderArguments(request, info))
        args.push_back(std::move(piece));
    if (!writeTo.empty())
        args.back() = NotAnOption(writeTo);
    return args;
}

std::string ClockText(std::chrono::seconds duration) {
    const long long total = duration.count() < 0 ? 0 : duration.count();
    const long long hours = total / 3600, minutes = total / 60 % 60, seconds = total % 60;
    char text[32];
    if (hours > 0)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", hours, minutes, seconds);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", minutes, seconds);
    return text;
}

std::string ElapsedText(std::chrono::seconds elapsed) {
    return text::French("Temps écoulé : {}", {ClockText(elapsed)});
}

std::string TimeLeftText(std::optional<int> permille, std::chrono::steady_clock::duration elapsed) {
    if (!permille || *permille < 10)
        return text::French("Temps restant estimé : inconnu");
    const double done = *permille / 1000.0;
    const auto left = std::chrono::duration<double>(elapsed) * (1.0 - done) / done;
    return text::French("Temps restant estimé : {}",
                        {ClockText(std::chrono::ceil<std::chrono::seconds>(left))});
}

std::string EndText(const std::string& source, const std::string& output, const ExitStatus& status,
                    const std::string& errorLines, std::optional<std::uintmax_t> outputSize,
                    const std::string& cause, const std::string& left) {
    if (status.Succeeded()) {
        std::string text =
            text::French("La conversion est terminée.\nFichier produit : {}", {output});
        if (outputSize)
            text += " (" + SizeText(*outputSize) + ")";
        return text;
    }
    std::string text = FailedText(source, output);
    if (!cause.empty())
        text += cause + "\n";
    if (!status.Exited)
        text += text::French("ffmpeg a été arrêté par le signal {}.", {SignalName(status.Signal)});
    else
        text +=
            text::French("ffmpeg s'est terminé avec le code {}.", {std::to_string(status.Code)});
    if (!left.empty())
        text += "\n" + left;
    if (!errorLines.empty())
        text += text::French("\nMessage de ffmpeg :\n{}", {errorLines});
    return text;
}

std::string StoppedText(const std::string& source, const std::string& output,
                        std::optional<std::uintmax_t> outputSize) {
    std::string text =
        text::French("La conversion de « {} » a été arrêtée à votre demande.\n", {source});
    if (outputSize && *outputSize > 0)
        return text + text::French("Ce qui a été converti est gardé : {} ({}).",
                                   {output, SizeText(*outputSize)});
    return text + text::French("Rien n'avait encore été écrit.");
}

std::string OverwriteQuestion(const std::string& output) {
    return text::French("Le fichier « {} » existe déjà.\nVoulez-vous le remplacer ?", {output});
}

std::size_t EncoderLimit() {
    if (const char* set = std::getenv("VORLANE_MAX_ENCODERS")) {
        std::size_t limit = 0;
        const char* end = set + std::strlen(set);
        if (const auto [at, ec] = std::from_chars(set, end, limit);
            ec == std::errc() && at == end && limit > 0)
            return limit;
    }
    return std::max(1u, std::thread::hardware_concurrency() / 2);
}

std::string StallText(std::chrono::seconds still) {
    return text::French("ffmpeg n'a pas progressé depuis {} s (il n'a pas été arrêté).",
                        {std::to_string(still.count())});
}

bool LengthsAgree(double produced, double announced) {
    return std::abs(produced - announced) <= std::max(0.5, 0.02 * announced);
}

namespace {

// "4,4": seconds to a tenth, with the French decimal comma.
std::string Seconds(double seconds) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.1f", seconds);
    std::string text = digits;
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

} // namespace

std::string IncompleteText(const std::string& output, std::optional<double> produced,
                           double announced, std::optional<std::uintmax_t> outputSize) {
    std::string text =
        produced
            ? text::French("ffmpeg s'est terminé sans erreur, mais le fichier produit dure {} s "
                           "sur les {} s annoncées par le fichier à convertir : celui-ci est "
                           "peut-être incomplet.",
                           {Seconds(*produced), Seconds(announced)})
            : text::French("ffmpeg s'est terminé sans erreur, mais la durée du fichier produit "
                           "n'a pas pu être lue : il est peut-être incomplet.");
    text += text::French("\nFichier produit : {}", {output});
    if (outputSize)
        text += text::French(*outputSize > 1 ? " ({} octets)" : " ({} octet)",
                             {text::Grouped(*outputSize)});
    return text;
}

Conversion::Conversion(EventLoop& loop, std::string encoder, std::string prober,
                       const ConversionRequest& request, bool replace)
    : loop_(loop), encoderPath_(std::move(encoder)), proberPath_(std::move(prober)),
      request_(request), replace_(replace), source_(request.Source), output_(OutputPath(request)) {}

Conversion::~Conversion() {
    for (int* fd : {&probeOutputFd_, &probeEndFd_, &reportFd_, &errorFd_, &endFd_})
        Forget(*fd);
    for (const int timer : {stopTimer_, tickTimer_})
        if (timer != 0)
            loop_.CancelTimer(timer);
}

void Conversion::Forget(int& fd) {
    if (fd >= 0)
        loop_.Unwatch(fd);
    fd = -1;
}

void Conversion::Start() {
    sourceLock_ = LockSource(source_);
    startTime_ = std::chrono::steady_clock::now();
    // A folder that cannot take the file is told before anything runs.
    if (std::string problem = DestinationProblem(output_); !problem.empty()) {
        End(FailedText(source_, output_) + problem, false);
        return;
    }
    tickTimer_ = loop_.StartTimer(kTick, [this] { Tick(); });
    // A source that tells everything of itself needs no ffprobe.
    if (const std::optional<SourceInfo> facts = ReadSourceFacts(source_)) {
        durationUs_ = static_cast<std::int64_t>(*facts->durationSeconds * 1e6);
        try {
            StartEncoder(*facts);
        } catch (const EEncoderError& e) {
            End(FailedText(source_, output_) + e.what(), false);
        }
        return;
    }
    if (proberPath_.empty()) {
        probeNote_ = text::French("ffprobe est introuvable, à côté de ffmpeg comme dans les "
                                  "dossiers des programmes (PATH)");
    } else {
        try {
            prober_ = std::make_unique<ChildProcess>(proberPath_, ProbeArguments(source_),
                                                     ChildStreams{.Output = true, .Errors = true});
        } catch (const EEncoderError& e) {
            // A prober that cannot run is as good as none.
            probeNote_ = e.what();
        }
    }
    if (!prober_) {
        StartEncoder(SourceInfo{});
        return;
    }
    phase_ = Phase::Probing;
    probeOutputFd_ = prober_->OutputFd();
    probeEndFd_ = prober_->EndFd();
    loop_.Watch(probeOutputFd_, [this] { OnProbeOutput(); });
    loop_.Watch(probeEndFd_, [this] { OnProbeEnd(); });
}

void Conversion::OnProbeOutput() {
    if (!ReadAvailable(probeOutputFd_, probeOutput_))
        Forget(probeOutputFd_);
}

void Conversion::OnProbeEnd() {
    const std::optional<ExitStatus> status = prober_->Reap();
    if (!status)
        return;
    if (probeOutputFd_ >= 0)
        OnProbeOutput();
    Forget(probeOutputFd_);
    Forget(probeEndFd_);
    // A prober that failed tells nothing: the arguments are those for an unknown source.
    const SourceInfo info = status->Succeeded() ? ParseProbeOutput(probeOutput_) : SourceInfo{};
    probeOutput_.clear();
    if (phase_ == Phase::Checking) {
        prober_.reset();
        OnCheckEnd(info);
        return;
    }
    if (phase_ != Phase::Probing) {
        prober_.reset();
        return; // stopped while probing: only reaped
    }
    if (!info.answered) {
        probeRan_ = true;
        // Its errors are a line or two, waiting in the pipe.
        std::string errors;
        ReadAvailable(prober_->ErrorFd(), errors);
        probeNote_ = errors.empty()
                         ? text::French("ffprobe n'a pas pu la lire")
                         : text::French("ffprobe n'a pas pu la lire : {}", {FirstLine(errors)});
    }
    prober_.reset();
    if (info.durationSeconds && *info.durationSeconds > 0)
        durationUs_ = static_cast<std::int64_t>(*info.durationSeconds * 1e6);
    try {
        StartEncoder(info);
    } catch (const EEncoderError& e) {
        End(FailedText(source_, output_) + e.what(), false);
        return;
    }
    ShowProgress();
}

void Conversion::StartEncoder(const SourceInfo& info) {
    const EncoderPreset* preset = CheckedPreset(request_);
    if (preset != nullptr)
        if (const std::optional<std::uintmax_t> size = EstimatedSize(*preset, info))
            if (std::string problem = RoomProblem(output_, *size); !problem.empty())
                throw EEncoderError(problem);
    // The file takes its name only once whole, so a failure leaves nothing and
    // a file being replaced stays as it is until then.
    const WrittenName written =
        MakeWrittenName(output_, preset != nullptr ? std::string(preset->Extension) : "");
    if (written.Path.empty())
        throw EEncoderError(CannotWriteText(output_, written.Error));
    ChildStreams streams{.Input = true, .Errors = true, .Report = true};
    if (sourceLock_.Valid())
        streams.Inherited.push_back(sourceLock_.Get());
    try {
        encoder_ = std::make_unique<ChildProcess>(
            encoderPath_, LaunchArguments(request_, info, replace_, written.Path), streams,
            WrittenFile{written.Path, output_, replace_});
    } catch (const EEncoderError&) {
        ::unlink(written.Path.c_str());
        throw;
    }
    encoderPid_ = encoder_->Pid();
    written_ = written.Path;
    phase_ = Phase::Encoding;
    lastProgress_ = std::chrono::steady_clock::now();
    reportFd_ = encoder_->ReportFd();
    errorFd_ = encoder_->ErrorFd();
    endFd_ = encoder_->EndFd();
    loop_.Watch(reportFd_, [this] { OnReport(); });
    loop_.Watch(errorFd_, [this] { OnErrors(); });
    loop_.Watch(endFd_, [this] { OnEnd(); });
}

bool Conversion::StartCheck() {
    try {
        prober_ = std::make_unique<ChildProcess>(proberPath_, ProbeArguments(output_),
                                                 ChildStreams{.Output = true});
    } catch (const EEncoderError&) {
        return false;
    }
    phase_ = Phase::Checking;
    probeOutputFd_ = prober_->OutputFd();
    probeEndFd_ = prober_->EndFd();
    loop_.Watch(probeOutputFd_, [this] { OnProbeOutput(); });
    loop_.Watch(probeEndFd_, [this] { OnProbeEnd(); });
    return true;
}

void Conversion::OnCheckEnd(const SourceInfo& produced) {
    const double announced = static_cast<double>(*durationUs_) / 1e6;
    const std::optional<double> seconds =
        produced.answered ? produced.durationSeconds : std::nullopt;
    if (seconds && LengthsAgree(*seconds, announced)) {
        End(EndText(source_, output_, *status_, {}, outputSize_), true);
        return;
    }
    // The bar shows what the file really holds.
    permille_ = static_cast<int>(std::clamp(seconds.value_or(0) / announced * 1000, 0.0, 1000.0));
    phase_ = Phase::Ended;
    ShowProgress();
    End(IncompleteText(output_, seconds, announced, outputSize_), false);
}

void Conversion::Tick() {
    tickTimer_ = 0;
    if (!Running())
        return;
    ShowProgress();
    tickTimer_ = loop_.StartTimer(kTick, [this] { Tick(); });
}

void Conversion::End(std::string text, bool succeeded) {
    phase_ = Phase::Ended;
    // A source that ffprobe could not read is told by the encoder's failure.
    if (!probeNote_.empty() && (succeeded || !probeRan_))
        text += text::French("\n\nVorlane n'a pas pu examiner la source ({}) : le son a été "
                             "encodé, et la cadence d'images laissée à ffmpeg.",
                             {probeNote_});
    for (int* timer : {&stopTimer_, &tickTimer_}) {
        if (*timer != 0)
            loop_.CancelTimer(*timer);
        *timer = 0;
    }
    sourceLock_.Reset();
    endText_ = std::move(text);
    succeeded_ = succeeded;
    if (view_ != nullptr)
        view_->ShowEnd(succeeded_, endText_);
    if (ended_)
        ended_();
}

void Conversion::Hold() {
    phase_ = Phase::Waiting;
    if (view_ != nullptr)
        view_->ShowWaiting();
}

void Conversion::StartWaiting() {
    try {
        Start();
    } catch (const EEncoderError& e) {
        End(FailedText(source_, output_) + e.what(), false);
        return;
    }
    ShowProgress();
}

void Conversion::Attach(ConversionView& view) {
    view_ = &view;
    if (phase_ == Phase::Ended)
        view_->ShowEnd(succeeded_, endText_);
    else if (phase_ == Phase::Waiting)
        view_->ShowWaiting();
    else
        ShowProgress();
}

void Conversion::Detach() {
    view_ = nullptr;
}

void Conversion::Stop() {
    if (phase_ == Phase::Waiting) {
        End(text::French("La conversion a été arrêtée avant de commencer."), false);
        return;
    }
    if (phase_ == Phase::Probing) {
        // Nothing written yet: the probe is ended (and reaped when it has gone)
        // and the encoder never starts.
        stopAsked_ = true;
        prober_->Signal(SIGKILL);
        Forget(probeOutputFd_);
        End(text::French("La conversion a été arrêtée avant de commencer."), false);
        return;
    }
    if (!Running() || stopTimer_ != 0)
        return;
    stopAsked_ = true;
    // ffmpeg's quit key: it finishes the file as it stands and exits.
    encoder_->Write("q");
    stopTimer_ = loop_.StartTimer(kQuitGrace, [this] { Escalate(SIGTERM); });
}

void Conversion::Escalate(int signal) {
    stopTimer_ = 0;
    if (!Running())
        return;
    encoder_->Signal(signal);
    if (signal == SIGTERM)
        stopTimer_ = loop_.StartTimer(kTermGrace, [this] { Escalate(SIGKILL); });
}

void Conversion::OnReport() {
    std::string bytes;
    const bool open = ReadAvailable(reportFd_, bytes);
    for (const ProgressBlock& block : reader_.Feed(bytes)) {
        if (block.OutTimeUs != lastBlock_.OutTimeUs || block.TotalSize != lastBlock_.TotalSize)
            lastProgress_ = std::chrono::steady_clock::now();
        lastBlock_ = block;
        if (durationUs_ && *durationUs_ > 0 && block.OutTimeUs) {
            const std::int64_t permille = *block.OutTimeUs * 1000 / *durationUs_;
            permille_ = static_cast<int>(std::clamp<std::int64_t>(permille, 0, 1000));
        }
    }
    if (!open)
        Forget(reportFd_);
    ShowProgress();
}

void Conversion::OnErrors() {
    std::string bytes;
    const bool open = ReadAvailable(errorFd_, bytes);
    errors_.Feed(bytes);
    if (!open)
        Forget(errorFd_);
}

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
    outputSize_ = FileSize(output_);
    if (stopAsked_) {
        End(StoppedText(source_, output_, outputSize_), false);
        return;
    }
    // A whole source gives a whole output: its length is read before "terminée",
    // from ffmpeg's last report, or else from the file.
    if (status->Succeeded() && durationUs_ && lastBlock_.Last && lastBlock_.OutTimeUs) {
        SourceInfo produced;
        produced.answered = true;
        produced.durationSeconds = static_cast<double>(*lastBlock_.OutTimeUs) / 1e6;
        OnCheckEnd(produced);
        return;
    }
    if (status->Succeeded() && durationUs_ && !proberPath_.empty() && StartCheck())
        return;
    // ffmpeg names the file it writes: the user knows it by the output's name.
    std::string lines = errors_.LastLines(kErrorTailLines);
    ReplaceAll(lines, NotAnOption(written_), output_);
    const std::string cause = status->Succeeded()
                                  ? std::string()
                                  : FailureCause(errors_.LastLines(kErrorTailLines),
                                                 {NotAnOption(source_), NotAnOption(written_)});
    End(EndText(source_, output_, *status, lines, outputSize_, cause, WhatIsLeft(*status)),
        status->Succeeded());
}

std::string Conversion::WhatIsLeft(const ExitStatus& status) const {
    if (status.Succeeded())
        return {};
    if (status.Exited && status.Code == kNotPlacedCode)
        return text::French("Le fichier converti n'a pas pu prendre le nom « {} » : il a été "
                            "effacé.",
                            {output_});
    struct stat st {};
    if (::stat(output_.c_str(), &st) == 0)
        return replace_ ? text::French("Le fichier « {} » qui existait est resté tel qu'il était.",
                                       {output_})
                        : std::string();
    return text::French("Aucun fichier n'a été laissé.");
}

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

ConversionSession::ConversionSession(ConversionWindow& window, EventLoop& loop,
                                     std::size_t maxEncoders)
    : window_(window), loop_(loop), maxEncoders_(std::max<std::size_t>(1, maxEncoders)) {}

ConversionSession::~ConversionSession() {
    // A window may keep its conversion beyond the session.
    for (const auto& conversion : conversions_)
        conversion->OnEnded(nullptr);
}

std::string ConversionSession::ConversionReading(const std::string& path) const {
    for (const auto& conversion : conversions_)
        if (!conversion->Ended() && SameFile(conversion->Source(), path))
            return conversion->Output();
    return {};
}

std::size_t ConversionSession::Running() const {
    return static_cast<std::size_t>(std::count_if(conversions_.begin(), conversions_.end(),
                                                  [](const auto& c) { return c->Running(); }));
}

std::size_t ConversionSession::Waiting() const {
    return static_cast<std::size_t>(std::count_if(conversions_.begin(), conversions_.end(),
                                                  [](const auto& c) { return c->Waiting(); }));
}

void ConversionSession::Close() {
    closed_ = true;
    for (const auto& conversion : conversions_)
        if (conversion->Waiting())
            conversion->Stop();
}

void ConversionSession::StartWaiting() {
    // A start may end a conversion at once, which calls here again.
    if (starting_) {
        startAgain_ = true;
        return;
    }
    starting_ = true;
    do {
        startAgain_ = false;
        for (std::size_t i = 0; i < conversions_.size() && !closed_; ++i)
            if (conversions_[i]->Waiting() && Running() < maxEncoders_)
                conversions_[i]->StartWaiting();
    } while (startAgain_);
    starting_ = false;
}

void ConversionSession::SpeedButton2Click() {
    // Conversions that have ended and whose window has gone are done with.
    std::erase_if(conversions_, [](const std::shared_ptr<Conversion>& conversion) {
        return conversion->Ended() && conversion.use_count() == 1;
    });
    ConversionRequest request;
    request.Source = window_.SourceText();
    request.Destination = window_.DestinationText();
    request.BaseName = OutputBaseName(window_.ConversionBaseName(), request.Source);
    for (int i = 0; i < 3; ++i)
        request.Checked[static_cast<std::size_t>(i)] = window_.CodecChecked(i);
    // Raises EEncoderError, whose text the error box shows.
    std::string encoder = FindEncoder(text::FolderPart(window_.ProgramFilePath()));
    std::string prober = FindProber(encoder);

    const std::string output = OutputPath(request);
    std::vector<RunningPaths> running;
    for (const auto& other : conversions_)
        if (!other->Ended())
            running.push_back({other->Source(), other->Output()});
    if (std::string refusal = OutputConflict(request.Source, output, running); !refusal.empty())
        throw EEncoderError(refusal);
    struct stat st {};
    const bool exists = ::stat(output.c_str(), &st) == 0;
    if (exists && !window_.AskYesNo("OverwriteBox", OverwriteQuestion(output)))
        return;

    auto conversion =
        std::make_shared<Conversion>(loop_, std::move(encoder), std::move(prober), request, exists);
    // Beyond the limit its window opens all the same and says that it waits.
    if (Running() < maxEncoders_)
        conversion->Start();
    else
        conversion->Hold();
    conversion->OnEnded([this] { StartWaiting(); });
    conversions_.push_back(conversion);
    conversion->Attach(window_.OpenConversionWindow(conversion));
}

} // namespace vorlane::convert
