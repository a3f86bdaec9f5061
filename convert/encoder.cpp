#include "convert/encoder.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits.h>
#include <string>
#include <sys/stat.h>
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

} // namespace

std::string OutputPath(const ConversionRequest& request) {
    return OutputPath(request, ChosenPreset(request));
}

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

} // namespace vorlane::convert
