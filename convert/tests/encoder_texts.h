// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The error box's texts for an encoder that cannot be started, written out
// as the tests expect them.

#include <string>

namespace vorlane::test {

struct NotStartedReason {
    std::string why, advice;
};

inline const NotStartedReason kNotExecutableFile{
    "ce n’est pas un fichier exécutable",
    "Donnez-lui le droit d’exécution (chmod +x), ou remplacez-le."};
inline const NotStartedReason kNoExecBit{
    "le fichier n’a pas le droit d’exécution, ou son dossier n’est pas accessible",
    "Donnez-lui le droit d’exécution (chmod +x) et vérifiez les droits de son dossier, ou "
    "remplacez-le."};
inline const NotStartedReason kMissing{"le fichier, ou le programme qui doit le lire, n’existe pas",
                                       "Réinstallez ffmpeg, puis recommencez."};
inline const NotStartedReason kNotAProgram{
    "ce fichier n’est pas un programme que le système sait exécuter",
    "Remplacez-le par un ffmpeg fait pour ce système."};

inline std::string NotStartedText(const std::string& program, const NotStartedReason& reason) {
    return "Le programme de conversion «\u00A0" + program +
           "\u00A0» ne peut pas être lancé\u00A0: " + reason.why + ".\n" + reason.advice;
}

// No encoder beside the program, in programFolder, nor in the PATH folders
// listed, each on a line of its own after two blanks.
inline std::string NotFoundText(const std::string& programFolder, const std::string& pathLines) {
    return "Le programme de conversion «\u00A0ffmpeg\u00A0» est introuvable.\n"
           "Vorlane l’a cherché dans son propre dossier (" +
           programFolder +
           "), puis dans les dossiers où le système cherche les programmes (PATH)\u00A0:" +
           pathLines + "\nInstallez ffmpeg, ou placez-le dans le dossier de Vorlane.";
}

} // namespace vorlane::test
