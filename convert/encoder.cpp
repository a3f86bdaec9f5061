#include "convert/encoder.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <numeric>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "text/text_search.h"

namespace vorlane::convert {

namespace {

// The row of the last checked button in the order 1, 2, 3, or none.
const EncoderPreset* ChosenPreset(const ConversionRequest& request) {
    const EncoderPreset* chosen = nullptr;
    for (std::size_t i = 0; i < kEncoderPresets.size(); ++i) {
        if (request.Checked[i]) {
            chosen = &kEncoderPresets[i];
        }
    }
    return chosen;
}

std::string OutputPath(const ConversionRequest& request, const EncoderPreset* preset) {
    std::string path = request.Destination + request.BaseName;
    if (preset != nullptr) {
        path += preset->Extension;
    }
    return path;
}

// The blank-separated words of a preset's arguments.
std::vector<std::string> Words(std::string_view text) {
    std::vector<std::string> words;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        if (blank != 0)
            words.emplace_back(text.substr(0, blank));
        text = blank == std::string_view::npos ? std::string_view{} : text.substr(blank + 1);
    }
    return words;
}

// Rates are parsed below a billion, so these products stay in range.
constexpr std::int64_t kMaxRepeat = 60;

FrameRate Reduced(std::int64_t num, std::int64_t den) {
    const std::int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

bool Faster(FrameRate a, FrameRate b) {
    return a.Num * b.Den > b.Num * a.Den;
}

std::string RateText(FrameRate rate) {
    return rate.Den == 1 ? std::to_string(rate.Num)
                         : std::to_string(rate.Num) + "/" + std::to_string(rate.Den);
}

// Piece 4 as words: fitted to the source when info is given, the preset's
// own otherwise; empty when no preset is checked.
std::vector<std::string> Piece4(const ConversionRequest& request, const SourceInfo* info) {
    const EncoderPreset* preset = ChosenPreset(request);
    if (preset == nullptr)
        return {};
    return info != nullptr ? PresetArguments(*preset, *info) : Words(preset->Arguments);
}

std::string TextOf(const ConversionRequest& request, const std::vector<std::string>& piece4) {
    std::string text = "-i \"";
    text += request.Source;
    text += "\" ";
    for (std::size_t i = 0; i < piece4.size(); ++i) {
        if (i > 0)
            text += ' ';
        text += piece4[i];
    }
    text += " \"";
    text += NotAnOption(OutputPath(request, ChosenPreset(request)));
    text += '"';
    return text;
}

std::vector<std::string> ArgumentsOf(const ConversionRequest& request,
                                     std::vector<std::string> piece4) {
    std::vector<std::string> args{"-i", request.Source};
    args.insert(args.end(), std::make_move_iterator(piece4.begin()),
                std::make_move_iterator(piece4.end()));
    args.push_back(NotAnOption(OutputPath(request, ChosenPreset(request))));
    return args;
}

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

// The folders of PATH in order, each with its closing '/'. An empty entry
// would mean the current folder; we never look there.
std::vector<std::string> PathFolders() {
    std::vector<std::string> folders;
    const char* path = std::getenv("PATH");
    std::string_view rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (!dir.empty()) {
            if (dir.back() != '/')
                dir += '/';
            folders.push_back(std::move(dir));
        }
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
    }
    return folders;
}

// Why exec refused a program, as the error box says it.
std::string StartFailureReason(int error) {
    static constexpr struct {
        int error;
        const char* reason;
    } kReasons[] = {
        {EACCES, "le fichier n'a pas le droit d'exécution, ou son dossier n'est pas accessible"},
        {ENOENT, "le fichier, ou le programme qui doit le lire, n'existe pas"},
        {ENOEXEC, "ce fichier n'est pas un programme que le système sait exécuter"},
        {ETXTBSY, "le fichier est en cours d'écriture par un autre programme"},
        {E2BIG, "la ligne de commande est trop longue"},
        {ENOMEM, "le système manque de mémoire"},
        {EAGAIN, "le système ne peut pas lancer de programme de plus pour l'instant"},
    };
    for (const auto& row : kReasons)
        if (row.error == error)
            return row.reason;
    return "erreur système " + std::to_string(error) + " (" + std::strerror(error) + ")";
}

[[noreturn]] void ThrowNotStarted(const std::string& file, bool isTerminal, int error) {
    const char* what = isTerminal ? "Le terminal « " : "Le programme « ";
    throw EEncoderError(what + file + " » n'a pas pu être lancé : " + StartFailureReason(error) +
                        ".");
}

// The start-up report of a detached child: its side is close-on-exec, so
// the reader sees the end of the pipe when exec worked, or the errno of a
// failed fork or exec.
class StartReport {
public:
    StartReport() {
        if (::pipe2(fds_, O_CLOEXEC) != 0)
            fds_[0] = fds_[1] = -1;
    }
    ~StartReport() {
        CloseWriteEnd();
        if (fds_[0] >= 0)
            ::close(fds_[0]);
    }
    StartReport(const StartReport&) = delete;
    StartReport& operator=(const StartReport&) = delete;

    bool Valid() const { return fds_[0] >= 0; }
    int WriteEnd() const { return fds_[1]; }
    void CloseWriteEnd() {
        if (fds_[1] >= 0)
            ::close(fds_[1]);
        fds_[1] = -1;
    }
    // In the child: async-signal-safe.
    [[noreturn]] static void Fail(int writeEnd, int error) {
        [[maybe_unused]] const ssize_t n = ::write(writeEnd, &error, sizeof error);
        ::_exit(127);
    }
    // In the parent, once every child holding the write end has either
    // executed or ended: 0, or the errno reported.
    int Read() {
        CloseWriteEnd();
        int error = 0;
        ssize_t n;
        while ((n = ::read(fds_[0], &error, sizeof error)) < 0 && errno == EINTR) {
        }
        return n == static_cast<ssize_t>(sizeof error) ? error : 0;
    }

private:
    int fds_[2];
};

// The read end of a pipe that already holds a short text and whose write
// end is closed, so that a reader gets the text and then the end.
class InputPipe {
public:
    explicit InputPipe(std::string_view text) {
        int fds[2];
        if (text.size() > PIPE_BUF || ::pipe2(fds, O_CLOEXEC) != 0)
            return;
        // A pipe takes up to PIPE_BUF bytes at once without a reader.
        const ssize_t n = ::write(fds[1], text.data(), text.size());
        ::close(fds[1]);
        if (n != static_cast<ssize_t>(text.size())) {
            ::close(fds[0]);
            return;
        }
        readEnd_ = fds[0];
    }
    ~InputPipe() {
        if (readEnd_ >= 0)
            ::close(readEnd_);
    }
    InputPipe(const InputPipe&) = delete;
    InputPipe& operator=(const InputPipe&) = delete;
    int ReadEnd() const { return readEnd_; }

private:
    int readEnd_ = -1;
};

} // namespace

std::string OutputPath(const ConversionRequest& request) {
    return OutputPath(request, ChosenPreset(request));
}

bool AsksBeforeOverwrite(const ConversionRequest& request) {
    struct stat st {};
    return FindOnPath("x-terminal-emulator").empty() &&
           ::stat(OutputPath(request).c_str(), &st) == 0;
}

std::vector<std::string> PresetArguments(const EncoderPreset& preset, const SourceInfo& info) {
    const bool copied = info.Answered && (!info.HasSound ||
                                          std::ranges::find(preset.Sound.Copied, info.SoundCodec) !=
                                              preset.Sound.Copied.end());
    std::vector<std::string> words = Words(preset.Arguments);
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i - 1] == "-acodec" && !copied)
            words[i] = preset.Sound.Encoded;
    if (const std::optional<FrameRate> rate = OutputRate(info.VideoRate, preset.Rates)) {
        words.emplace_back("-r");
        words.push_back(RateText(*rate));
    }
    return words;
}

std::optional<FrameRate> OutputRate(FrameRate rate, std::span<const FrameRate> rates) {
    if (rate.Known())
        rate = Reduced(rate.Num, rate.Den);
    if (rates.empty() || !rate.Known() || std::ranges::find(rates, rate) != rates.end())
        return std::nullopt;
    // Each frame shown k times: no frame dropped, none shown longer than another.
    for (std::int64_t k = 2; k <= kMaxRepeat; ++k) {
        const FrameRate multiple = Reduced(rate.Num * k, rate.Den);
        if (std::ranges::find(rates, multiple) != rates.end())
            return multiple;
    }
    // Repeating some frames keeps them all; above the highest rate some must go.
    for (const FrameRate& allowed : rates)
        if (Faster(allowed, rate))
            return allowed;
    return rates.back();
}

std::string ParameterText(const ConversionRequest& request, const SourceInfo& info) {
    return TextOf(request, Piece4(request, &info));
}

std::string ParameterText(const ConversionRequest& request) {
    return TextOf(request, Piece4(request, nullptr));
}

std::vector<std::string> EncoderArguments(const ConversionRequest& request,
                                          const SourceInfo& info) {
    return ArgumentsOf(request, Piece4(request, &info));
}

std::vector<std::string> EncoderArguments(const ConversionRequest& request) {
    return ArgumentsOf(request, Piece4(request, nullptr));
}

std::string FindProber(const std::string& encoder) {
    const std::string beside = text::FolderPart(encoder) + "ffprobe";
    if (encoder.find('/') != std::string::npos && IsExecutableFile(beside))
        return beside;
    return FindOnPath("ffprobe");
}

std::string FindOnPath(const std::string& name) {
    if (name.empty() || name.find('/') != std::string::npos)
        return {};
    for (const std::string& folder : PathFolders())
        if (IsExecutableFile(folder + name))
            return folder + name;
    return {};
}

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        return {};
    }
    return text::FolderPart(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string FindEncoder(const std::string& programFolder) {
    constexpr std::string_view kName = "ffmpeg";
    std::string folder = programFolder;
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    // An empty folder would turn the name into a path relative to the current folder.
    const std::string inFolder = folder.empty() ? std::string() : folder + std::string(kName);
    struct stat st {};
    const bool inFolderExists =
        !inFolder.empty() && ::stat(inFolder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    const std::string found = inFolderExists ? inFolder : FindOnPath(std::string(kName));

    if (found.empty()) {
        std::string text =
            "Le programme de conversion « " + std::string(kName) + " » est introuvable.\nCherché ";
        if (!folder.empty())
            text += "dans le dossier de Vorlane (" + folder + ") et ";
        const std::vector<std::string> pathFolders = PathFolders();
        if (pathFolders.empty()) {
            text += "dans le PATH, qui ne nomme aucun dossier.";
        } else {
            text += "dans les dossiers du PATH :";
            for (const std::string& pathFolder : pathFolders)
                text += "\n  " + pathFolder;
        }
        text += "\nInstallez ffmpeg, ou placez-le dans le dossier de Vorlane.";
        throw EEncoderError(text);
    }
    if (!IsExecutableFile(found))
        throw EEncoderError("Le programme de conversion « " + found +
                            " » ne peut pas être lancé : ce n'est pas un fichier exécutable.\n"
                            "Donnez-lui le droit d'exécution (chmod +x), ou remplacez-le.");
    return found;
}

std::vector<std::string> LaunchCommand(const std::string& program,
                                       const std::vector<std::string>& args) {
    std::string file = program;
    if (file.find('/') == std::string::npos) {
        file = FindOnPath(program);
        if (file.empty()) {
            return {};
        }
    }
    std::vector<std::string> command;
    const std::string terminal = FindOnPath("x-terminal-emulator");
    if (!terminal.empty()) {
        command = {terminal, "-e"};
    }
    command.push_back(file);
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

void StartDetached(const std::string& program, const std::vector<std::string>& args,
                   std::string_view input) {
    const std::vector<std::string> command = LaunchCommand(program, args);
    if (command.empty())
        ThrowNotStarted(program, false, ENOENT);
    // Behind a terminal the command is the terminal, "-e", the program and args.
    const bool inTerminal = command.size() > args.size() + 1;
    // Everything the children need is built here: after fork only
    // async-signal-safe calls are allowed, and the window may have threads.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    StartReport report;
    if (!report.Valid())
        ThrowNotStarted(command.front(), inTerminal, errno);
    std::optional<InputPipe> answer;
    if (!input.empty()) {
        answer.emplace(input);
        if (answer->ReadEnd() < 0)
            ThrowNotStarted(command.front(), inTerminal, errno);
    }
    const int inputFd = answer ? answer->ReadEnd() : -1;
    const int reportFd = report.WriteEnd();
    const pid_t middle = ::fork();
    if (middle < 0) {
        ThrowNotStarted(command.front(), inTerminal, errno);
    }
    if (middle == 0) {
        // The middle child exits at once, so the encoder is adopted by init
        // and never becomes our zombie.
        ::setsid();
        const pid_t encoder = ::fork();
        if (encoder < 0) {
            StartReport::Fail(reportFd, errno);
        }
        if (encoder != 0) {
            ::_exit(0);
        }
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        ::sigaction(SIGPIPE, &dfl, nullptr);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(inputFd >= 0 ? inputFd : devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        // Everything but the report goes; exec closes the report itself.
        ::close_range(3, static_cast<unsigned>(reportFd) - 1, 0);
        ::close_range(static_cast<unsigned>(reportFd) + 1, ~0U, 0);
        ::execv(argv[0], argv.data());
        StartReport::Fail(reportFd, errno);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    // Returns as soon as the child has executed; the encoder is not waited for.
    if (const int error = report.Read())
        ThrowNotStarted(command.front(), inTerminal, error);
}

} // namespace vorlane::convert
