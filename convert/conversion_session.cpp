#include "convert/conversion_session.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

#include "text/text_search.h"

namespace vorlane::convert {

namespace {

// Before the nine pieces, so that they keep their order: the report on the
// child's descriptor 3 instead of the status line, and only errors on
// stderr, so that its last lines are the reason of a failure.
constexpr const char* kReportOptions[] = {"-hide_banner", "-loglevel", "error",
                                          "-nostats",     "-progress", "pipe:3"};

// "1 234 567", grouped by thousands with narrow no-break spaces.
std::string Grouped(std::uintmax_t value) {
    std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += "\u202F";
        out += digits[i];
    }
    return out;
}

std::string Quoted(const std::string& text) {
    return "«\u00A0" + text + "\u00A0»";
}

std::string SignalName(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal))
        return std::string("SIG") + abbrev;
    return std::to_string(signal);
}

} // namespace

std::vector<std::string> LaunchArguments(const ConversionRequest& request, bool replace) {
    std::vector<std::string> args(std::begin(kReportOptions), std::end(kReportOptions));
    // -n: a file that appeared since the question is not replaced unasked.
    args.emplace_back(replace ? "-y" : "-n");
    for (std::string& piece : EncoderArguments(request))
        args.push_back(std::move(piece));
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
    return "Temps écoulé\u00A0: " + ClockText(elapsed);
}

std::string TimeLeftText(std::optional<int> permille, std::chrono::steady_clock::duration elapsed) {
    const std::string label = "Temps restant estimé\u00A0: ";
    if (!permille || *permille < 10)
        return label + "inconnu";
    const double done = *permille / 1000.0;
    const auto left = std::chrono::duration<double>(elapsed) * (1.0 - done) / done;
    return label + ClockText(std::chrono::ceil<std::chrono::seconds>(left));
}

std::string EndText(const std::string& source, const std::string& output, const ExitStatus& status,
                    const std::string& errorLines, std::optional<std::uintmax_t> outputSize) {
    if (status.Succeeded()) {
        std::string text = "La conversion est terminée.\nFichier produit\u00A0: " + output;
        if (outputSize)
            text += " (" + Grouped(*outputSize) + (*outputSize > 1 ? " octets)" : " octet)");
        return text;
    }
    std::string text =
        "La conversion de " + Quoted(source) + " en " + Quoted(output) + " a échoué.\n";
    if (!status.Exited)
        text += "ffmpeg a été arrêté par le signal " + SignalName(status.Signal) + ".";
    else
        text += "ffmpeg s’est terminé avec le code " + std::to_string(status.Code) + ".";
    if (!errorLines.empty())
        text += "\nSa raison\u00A0:\n" + errorLines;
    return text;
}

std::string OverwriteQuestion(const std::string& output) {
    return "Le fichier " + Quoted(output) + " existe déjà.\nVoulez-vous le remplacer\u202F?";
}

Conversion::Conversion(EventLoop& loop, std::string encoder, const ConversionRequest& request,
                       bool replace)
    : loop_(loop), encoderPath_(std::move(encoder)), args_(LaunchArguments(request, replace)),
      source_(request.Source), output_(OutputPath(request)) {}

Conversion::~Conversion() {
    for (int* fd : {&reportFd_, &errorFd_, &endFd_})
        Forget(*fd);
    if (stopTimer_ != 0)
        loop_.CancelTimer(stopTimer_);
}

void Conversion::Forget(int& fd) {
    if (fd >= 0)
        loop_.Unwatch(fd);
    fd = -1;
}

void Conversion::Start() {
    encoder_ = std::make_unique<ChildProcess>(
        encoderPath_, args_, ChildStreams{.Input = true, .Errors = true, .Report = true});
    started_ = true;
    startTime_ = std::chrono::steady_clock::now();
    reportFd_ = encoder_->ReportFd();
    errorFd_ = encoder_->ErrorFd();
    endFd_ = encoder_->EndFd();
    loop_.Watch(reportFd_, [this] { OnReport(); });
    loop_.Watch(errorFd_, [this] { OnErrors(); });
    loop_.Watch(endFd_, [this] { OnEnd(); });
}

void Conversion::Attach(ConversionView& view) {
    view_ = &view;
    if (status_)
        view_->ShowEnd(status_->Succeeded(), endText_);
    else
        ShowProgress();
}

void Conversion::Detach() {
    view_ = nullptr;
}

void Conversion::Stop() {
    if (!Running() || stopTimer_ != 0)
        return;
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
    if (stopTimer_ != 0)
        loop_.CancelTimer(stopTimer_);
    stopTimer_ = 0;
    std::optional<std::uintmax_t> size;
    std::error_code ec;
    if (const auto bytes = std::filesystem::file_size(output_, ec); !ec)
        size = bytes;
    status_ = status;
    endText_ = EndText(source_, output_, *status, errors_.LastLines(kErrorTailLines), size);
    if (view_ != nullptr)
        view_->ShowEnd(status->Succeeded(), endText_);
}

void Conversion::ShowProgress() {
    if (view_ == nullptr)
        return;
    const auto elapsed = std::chrono::steady_clock::now() - startTime_;
    view_->ShowProgress(durationUs_ ? permille_.value_or(0) : std::optional<int>(),
                        ElapsedText(std::chrono::duration_cast<std::chrono::seconds>(elapsed)),
                        TimeLeftText(permille_, elapsed));
}

ConversionSession::ConversionSession(ConversionWindow& window, EventLoop& loop)
    : window_(window), loop_(loop) {}

std::size_t ConversionSession::Running() const {
    std::size_t running = 0;
    for (const auto& conversion : conversions_)
        running += conversion->Running() ? 1 : 0;
    return running;
}

void ConversionSession::SpeedButton2Click() {
    // Conversions that have ended and whose window has gone are done with.
    std::erase_if(conversions_, [](const std::shared_ptr<Conversion>& conversion) {
        return !conversion->Running() && conversion.use_count() == 1;
    });
    ConversionRequest request;
    request.Source = window_.SourceText();
    request.Destination = window_.DestinationText();
    request.BaseName = window_.ConversionBaseName();
    for (int i = 0; i < 3; ++i)
        request.Checked[static_cast<std::size_t>(i)] = window_.CodecChecked(i);
    // Raises EEncoderError, whose text the error box shows.
    std::string encoder = FindEncoder(text::FolderPart(window_.ProgramFilePath()));

    const std::string output = OutputPath(request);
    struct stat st {};
    const bool exists = ::stat(output.c_str(), &st) == 0;
    if (exists && !window_.AskYesNo("OverwriteBox", OverwriteQuestion(output)))
        return;

    auto conversion = std::make_shared<Conversion>(loop_, std::move(encoder), request, exists);
    conversion->Start();
    conversions_.push_back(conversion);
    conversion->Attach(window_.OpenConversionWindow(conversion));
}

} // namespace vorlane::convert
