// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/failure_cause.h"

#include <array>

#include "text/typography.h"

namespace vorlane::convert {

namespace {

// Whose trouble a line tells: a line about one file begins with its path and ": ".
enum class About { AnyLine, Source, Written };

// One known cause: which lines it applies to, the texts that the line must contain, and its French
// explanation.
struct CauseRow {
    About about;
    // Every part must appear in the same line; an empty one matches anything.
    std::array<std::string_view, 2> parts;
    const char* text;
};

// The first row that a line matches wins, so the more exact rows come first.
constexpr CauseRow kCauses[] = {
    {About::AnyLine,
     {"No space left on device", ""},
     "Le disque de destination est plein. Libérez de la place, puis recommencez."},
    {About::AnyLine,
     {"Disk quota exceeded", ""},
     "Votre quota de disque est atteint. Libérez de la place, puis recommencez."},
    {About::AnyLine,
     {"File too large", ""},
     "Le fichier dépasse la taille permise à cet endroit. Choisissez un autre dossier de "
     "destination."},
    {About::Written,
     {"Read-only file system", ""},
     "Le dossier de destination est en lecture seule. Choisissez un autre dossier de "
     "destination."},
    {About::Written,
     {"Permission denied", ""},
     "Vous n'avez pas le droit d'écrire dans le dossier de destination. Choisissez un autre "
     "dossier de destination."},
    {About::Written,
     {"No such file or directory", ""},
     "Le dossier de destination n'existe pas. Choisissez un dossier existant."},
    {About::Written,
     {"Not a directory", ""},
     "Le dossier de destination n'existe pas. Choisissez un dossier existant."},
    {About::Source,
     {"No such file or directory", ""},
     "Le fichier à convertir n'existe pas. Vérifiez son nom et son dossier, puis recommencez."},
    {About::Source,
     {"Permission denied", ""},
     "Vous n'avez pas le droit de lire le fichier à convertir. Demandez ce droit, ou copiez le "
     "fichier ailleurs."},
    {About::Source,
     {"Is a directory", ""},
     "Le fichier à convertir est un dossier. Choisissez un fichier FLV."},
    {About::AnyLine,
     {"Invalid data found when processing input", ""},
     "Le fichier à convertir contient des données invalides : ce n'est pas une vidéo FLV, ou il "
     "est abîmé. Choisissez un autre fichier."},
    {About::AnyLine,
     {"does not support", " fps"},
     "Le codec choisi n'accepte pas la cadence d'images de la source. Choisissez MPEG 2 ou AVI."},
    {About::AnyLine,
     {"does not support resolutions", ""},
     "Le codec choisi n'accepte pas la taille d'image de la source. Choisissez MPEG 2 ou AVI."},
    {About::AnyLine,
     {"invalid width x height", ""},
     "Le codec choisi n'accepte pas la taille d'image de la source. Choisissez un autre codec."},
    {About::AnyLine,
     {"maybe incorrect parameters such as bit_rate, rate, width or height", ""},
     "Le codec choisi refuse le débit, la cadence ou la taille d'image de la source. Choisissez "
     "un autre codec."},
    {About::AnyLine,
     {"Input/output error", ""},
     "Le disque a signalé une erreur de lecture ou d'écriture. Vérifiez le disque, ou choisissez "
     "un autre dossier."},
};

bool IsAbout(std::string_view line, const std::string& path) {
    // The path must be followed right away by ": ". With the source "/tmp/a.flv", "/tmp/a.flv:
    // Permission denied" matches, but "/tmp/a.flv.bak: Permission denied" does not. An empty path
    // matches no line, so Source and Written rows are skipped when that path is unknown.
    return !path.empty() && line.starts_with(path) && line.substr(path.size()).starts_with(": ");
}

bool Matches(const CauseRow& row, std::string_view line, const CausePaths& paths) {
    // AnyLine rows skip the path check.
    if ((row.about == About::Source && !IsAbout(line, paths.source)) ||
        (row.about == About::Written && !IsAbout(line, paths.written)))
        return false;
    // An empty part is found at position 0 of any line. Two parts let the rate row need both "does
    // not support" and " fps", so a line about resolutions falls through to the next row.
    for (const std::string_view part : row.parts)
        if (line.find(part) == std::string_view::npos)
            return false;
    return true;
}

} // namespace

std::string FailureCause(std::string_view errorLines, const CausePaths& paths) {
    // Rows are the outer loop, so the row's rank decides and not the line's place: a "No space
    // left on device" on the last line wins over a "Permission denied" on the first.
    for (const CauseRow& row : kCauses) {
        std::string_view rest = errorLines;
        while (!rest.empty()) {
            const std::size_t newline = rest.find('\n');
            const std::string_view line = rest.substr(0, newline);
            // A last line with no newline is still read; a trailing newline ends the loop without
            // adding an empty line.
            rest =
                newline == std::string_view::npos ? std::string_view{} : rest.substr(newline + 1);
            if (Matches(row, line, paths))
                return text::French(row.text);
        }
    }
    // Empty when no line matches any row, and so when errorLines is empty.
    return {};
}

} // namespace vorlane::convert
