#include "convert/encoder.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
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

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

std::string ParameterText(const ConversionRequest& request) {
    const EncoderPreset* preset = ChosenPreset(request);
    std::string text = "-i \"";
    text += request.Source;
    text += "\" ";
    if (preset != nullptr) {
        text += preset->Arguments;
    }
    text += " \"";
    text += OutputPath(request, preset);
    text += '"';
    return text;
}

std::vector<std::string> EncoderArguments(const ConversionRequest& request) {
    const EncoderPreset* preset = ChosenPreset(request);
    std::vector<std::string> args{"-i", request.Source};
    if (preset != nullptr) {
        std::string_view rest = preset->Arguments;
        while (!rest.empty()) {
            const std::size_t blank = rest.find(' ');
            const std::string_view word = rest.substr(0, blank);
            if (!word.empty()) {
                args.emplace_back(word);
            }
            rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
        }
    }
    args.push_back(OutputPath(request, preset));
    return args;
}

std::string FindOnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr || name.empty() || name.find('/') != std::string::npos) {
        return {};
    }
    std::string_view rest = path;
    while (true) {
        const std::size_t colon = rest.find(':');
        const std::string_view dir = rest.substr(0, colon);
        // An empty entry would mean the current folder; we never look there.
        if (!dir.empty()) {
            std::string candidate(dir);
            if (candidate.back() != '/') {
                candidate += '/';
            }
            candidate += name;
            if (IsExecutableFile(candidate)) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return {};
        }
        rest = rest.substr(colon + 1);
    }
}

std::string ProgramFolder() {
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer) {
        return {};
    }
    return text::FolderPart(std::string(buffer, static_cast<std::size_t>(n)));
}

std::string EncoderProgram(const std::string& programFolder) {
    // An empty folder would turn the name into a path relative to the current folder.
    if (!programFolder.empty()) {
        std::string inFolder = programFolder;
        if (inFolder.back() != '/') {
            inFolder += '/';
        }
        inFolder += "ffmpeg";
        if (IsExecutableFile(inFolder)) {
            return inFolder;
        }
    }
    std::string onPath = FindOnPath("ffmpeg");
    return onPath.empty() ? std::string("ffmpeg") : onPath;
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

void StartDetached(const std::string& program, const std::vector<std::string>& args) {
    const std::vector<std::string> command = LaunchCommand(program, args);
    if (command.empty()) {
        return;
    }
    // Everything the children need is built here: after fork only
    // async-signal-safe calls are allowed, and the window may have threads.
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const std::string& arg : command) {
        argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);

    const pid_t middle = ::fork();
    if (middle < 0) {
        return;
    }
    if (middle == 0) {
        // The middle child exits at once, so the encoder is adopted by init
        // and never becomes our zombie.
        ::setsid();
        const pid_t encoder = ::fork();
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
            ::dup2(devnull, STDIN_FILENO);
            ::dup2(devnull, STDOUT_FILENO);
            ::dup2(devnull, STDERR_FILENO);
        }
        ::close_range(3, ~0U, 0);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
}

} // namespace vorlane::convert
