#include "convert/encoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::convert {

namespace {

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
    return a.num * b.den > b.num * a.den;
}

std::string RateText(FrameRate rate) {
    return rate.den == 1 ? std::to_string(rate.num)
                         : std::to_string(rate.num) + "/" + std::to_string(rate.den);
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

// Why a program could not be started, and what to do, by the start's errno.
struct NotStarted {
    int error;
    const char* why;
    const char* advice;
};
constexpr NotStarted kNotStarted[] = {
    {kNotExecutable, "ce n'est pas un fichier exécutable",
     "Donnez-lui le droit d'exécution (chmod +x), ou remplacez-le."},
    {EACCES, "le fichier n'a pas le droit d'exécution, ou son dossier n'est pas accessible",
     "Donnez-lui le droit d'exécution (chmod +x) et vérifiez les droits de son dossier, ou "
     "remplacez-le."},
    {ENOENT, "le fichier, ou le programme qui doit le lire, n'existe pas",
     "Réinstallez ffmpeg, puis recommencez."},
    {ENOEXEC, "ce fichier n'est pas un programme que le système sait exécuter",
     "Remplacez-le par un ffmpeg fait pour ce système."},
    {ETXTBSY, "le fichier est en cours d'écriture par un autre programme",
     "Attendez la fin de son installation, puis recommencez."},
    {E2BIG, "la ligne de commande est trop longue",
     "Choisissez un fichier à convertir et un dossier de destination aux chemins plus courts."},
    {ENOMEM, "le système manque de mémoire", "Fermez des programmes, puis recommencez."},
    {EMFILE, "le système n'a plus de ressources pour lancer un programme",
     "Fermez des programmes, puis recommencez."},
    {ENFILE, "le système n'a plus de ressources pour lancer un programme",
     "Fermez des programmes, puis recommencez."},
    {EAGAIN, "le système ne peut pas lancer de programme de plus pour l'instant",
     "Attendez la fin d'une conversion en cours, ou fermez des programmes, puis recommencez."},
};

} // namespace

const EncoderPreset* CheckedPreset(const ConversionRequest& request) {
    return ChosenPreset(request);
}

std::string NotStartedText(const std::string& program, int error) {
    const std::string opening =
        text::French("Le programme de conversion « {} » ne peut pas être lancé : ", {program});
    for (const NotStarted& row : kNotStarted)
        if (row.error == error)
            return opening + text::French(row.why) + ".\n" + text::French(row.advice);
    return opening +
           text::French("erreur du système n°\u00A0{} ({}).\n",
                        {std::to_string(error), std::strerror(error)}) +
           text::French("Recommencez ; si l'erreur revient, réinstallez ffmpeg.");
}

std::string NotFoundText(const std::string& programFolder,
                         const std::vector<std::string>& pathFolders) {
    std::string text = text::French("Le programme de conversion « ffmpeg » est introuvable.\n");
    if (!programFolder.empty())
        text += text::French("Vorlane l'a cherché dans son propre dossier ({}), puis ",
                             {programFolder});
    else
        text += text::French("Vorlane l'a cherché ");
    if (pathFolders.empty()) {
        text += text::French("dans les dossiers où le système cherche les programmes (PATH), "
                             "mais aucun n'est indiqué.");
    } else {
        text += text::French("dans les dossiers où le système cherche les programmes (PATH) :");
        for (const std::string& folder : pathFolders)
            text += "\n  " + folder;
    }
    return text + text::French("\nInstallez ffmpeg, ou placez-le dans le dossier de Vorlane.");
}

std::string OutputPath(const ConversionRequest& request) {
    return OutputPath(request, ChosenPreset(request));
}

std::vector<std::string> PresetArguments(const EncoderPreset& preset, const SourceInfo& info) {
    const bool copied = info.answered && (!info.hasSound ||
                                          std::ranges::find(preset.Sound.Copied, info.soundCodec) !=
                                              preset.Sound.Copied.end());
    std::vector<std::string> words = Words(preset.Arguments);
    for (std::size_t i = 1; i < words.size(); ++i)
        if (words[i - 1] == "-acodec" && !copied)
            words[i] = preset.Sound.Encoded;
    if (const std::optional<FrameRate> rate = OutputRate(info.videoRate, preset.Rates)) {
        words.emplace_back("-r");
        words.push_back(RateText(*rate));
    }
    return words;
}

std::optional<FrameRate> OutputRate(FrameRate rate, std::span<const FrameRate> rates) {
    if (rate.Known())
        rate = Reduced(rate.num, rate.den);
    if (rates.empty() || !rate.Known() || std::ranges::find(rates, rate) != rates.end())
        return std::nullopt;
    // Each frame shown k times: no frame dropped, none shown longer than another.
    for (std::int64_t k = 2; k <= kMaxRepeat; ++k) {
        const FrameRate multiple = Reduced(rate.num * k, rate.den);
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
        // One that is there but cannot run is named, rather than called missing.
        for (const std::string& pathFolder : PathFolders())
            if (::stat((pathFolder + std::string(kName)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                throw EEncoderError(
                    NotStartedText(pathFolder + std::string(kName), kNotExecutable));
        throw EEncoderError(NotFoundText(folder, PathFolders()));
    }
    if (!IsExecutableFile(found))
        throw EEncoderError(NotStartedText(found, kNotExecutable));
    return found;
}

} // namespace vorlane::convert
