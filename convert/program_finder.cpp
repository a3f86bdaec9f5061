// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/program_finder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::convert {

namespace {

// S_ISREG refuses a folder, which can carry execute permission too. access then asks the system
// whether this process may run the file.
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
    // An unset PATH gives no folders at all.
    std::string_view rest = path == nullptr ? "" : path;
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        if (!dir.empty()) {
            if (dir.back() != '/')
                dir += '/';
            folders.push_back(std::move(dir));
        }
        // npos means the last entry was just taken. A trailing colon also ends the loop, so
        // "/usr/bin::/bin/:" gives "/usr/bin/" and "/bin/", and both empty entries are dropped.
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
// The rows are matched by errno, and the first match wins. EMFILE and ENFILE share one text, since
// both mean the system ran out of descriptors.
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

std::string NotStartedText(const std::string& program, int error) {
    const std::string opening =
        text::French("Le programme de conversion « {} » ne peut pas être lancé : ", {program});
    for (const NotStarted& row : kNotStarted)
        if (row.error == error)
            return opening + text::French(row.why) + ".\n" + text::French(row.advice);
    // An errno with no row falls back to its number and strerror's text, with generic advice.
    return opening +
           text::French("erreur du système n°\u00A0{} ({}).\n",
                        {std::to_string(error), std::strerror(error)}) +
           text::French("Recommencez ; si l'erreur revient, réinstallez ffmpeg.");
}

std::string NotFoundText(const std::string& programFolder,
                         const std::vector<std::string>& pathFolders) {
    std::string text = text::French("Le programme de conversion « ffmpeg » est introuvable.\n");
    // The program's folder is named only when one was given. Otherwise the sentence goes straight
    // on to PATH.
    if (!programFolder.empty())
        text += text::French("Vorlane l'a cherché dans son propre dossier ({}), puis ",
                             {programFolder});
    else
        text += text::French("Vorlane l'a cherché ");
    // With no PATH folders, the text says none is set rather than listing nothing.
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

std::string FindProber(const std::string& encoder) {
    // The encoder's folder is tried only when the encoder is a path with a '/'. For a bare name,
    // FolderPart could point at the current folder, so PATH is searched instead.
    const std::string beside = text::FolderPart(encoder) + "ffprobe";
    if (encoder.find('/') != std::string::npos && IsExecutableFile(beside))
        return beside;
    return FindOnPath("ffprobe");
}

std::string FindOnPath(const std::string& name) {
    // An empty name, or one with a '/', is never searched, so no relative path is tried. Folders
    // are tried in PATH order, and the first executable file wins.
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
    // The file in the program's folder is chosen when it merely exists and is not a folder, even
    // if it cannot run. It is then reported at the check below instead of silently losing to a
    // copy on PATH.
    const bool inFolderExists =
        !inFolder.empty() && ::stat(inFolder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
    const std::string found = inFolderExists ? inFolder : FindOnPath(std::string(kName));

    // When nothing executable was found, the first non-folder "ffmpeg" on PATH is reported as not
    // executable. Only when there is none is ffmpeg called missing, with every folder searched.
    if (found.empty()) {
        // One that is there but cannot run is named, rather than called missing.
        for (const std::string& pathFolder : PathFolders())
            if (::stat((pathFolder + std::string(kName)).c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
                throw EEncoderError(
                    NotStartedText(pathFolder + std::string(kName), kNotExecutable));
        throw EEncoderError(NotFoundText(folder, PathFolders()));
    }
    // A file from FindOnPath has already passed IsExecutableFile. This check matters for the one
    // taken from the program's folder.
    if (!IsExecutableFile(found))
        throw EEncoderError(NotStartedText(found, kNotExecutable));
    return found;
}

} // namespace vorlane::convert
