// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/conversion_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::convert {

namespace {

// Singular for 0 and 1, plural above, with the digits grouped.
std::string SizeText(std::uintmax_t size) {
    return text::French(size > 1 ? "{} octets" : "{} octet", {text::Grouped(size)});
}

// The first line of ffprobe's error output, which says why it could not read the source.
std::string FirstLine(const std::string& text) {
    // With no newline, npos takes the whole text.
    return text.substr(0, text.find('\n'));
}

// sigabbrev_np gives the name without "SIG", or null for an unknown signal, which falls back to
// the number.
std::string SignalName(int signal) {
    if (const char* abbrev = ::sigabbrev_np(signal))
        return std::string("SIG") + abbrev;
    return std::to_string(signal);
}

} // namespace

std::string FailedText(const std::string& source, const std::string& output) {
    return text::French("La conversion de « {} » en « {} » a échoué.\n", {source, output});
}

// Negative durations show as 0:00, and hours appear only when nonzero. Examples: 65 s gives
// "1:05"; 3725 s gives "1:02:05".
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

// Below 10 permille the estimate is reported as unknown. Otherwise the time left is elapsed × (1 −
// done) / done, rounded up: 250 permille after 60 s gives 180 s, shown as "3:00".
std::string TimeLeftText(std::optional<int> permille, std::chrono::steady_clock::duration elapsed) {
    if (!permille || *permille < 10)
        return text::French("Temps restant estimé : inconnu");
    const double done = *permille / 1000.0;
    const auto left = std::chrono::duration<double>(elapsed) * (1.0 - done) / done;
    return text::French("Temps restant estimé : {}",
                        {ClockText(std::chrono::ceil<std::chrono::seconds>(left))});
}

// Success gives the file and, when known, its size. Failure gives, in order, the heading, the
// cause, the exit code or signal, what is left, and ffmpeg's own lines.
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
    if (!status.exited)
        text += text::French("ffmpeg a été arrêté par le signal {}.", {SignalName(status.signal)});
    else
        text +=
            text::French("ffmpeg s'est terminé avec le code {}.", {std::to_string(status.code)});
    if (!left.empty())
        text += "\n" + left;
    if (!errorLines.empty())
        text += text::French("\nMessage de ffmpeg :\n{}", {errorLines});
    return text;
}

// oldKept picks the sentence: the old file kept as it was, or no file created.
std::string StoppedText(const std::string& source, const std::string& output, bool oldKept) {
    return text::French("La conversion de « {} » a été arrêtée à votre demande.\n", {source}) +
           (oldKept ? text::French("Ce qui avait été converti a été effacé ; le fichier « {} » "
                                   "qui existait est resté tel qu'il était.",
                                   {output})
                    : text::French("Ce qui avait été converti a été effacé : aucun fichier "
                                   "« {} » n'a été créé.",
                                   {output}));
}

std::string OverwriteQuestion(const std::string& output) {
    return text::French("Le fichier « {} » existe déjà.\nVoulez-vous le remplacer ?", {output});
}

std::string StallText(std::chrono::seconds still) {
    return text::French("ffmpeg n'a pas progressé depuis {} s (il n'a pas été arrêté).",
                        {std::to_string(still.count())});
}

namespace {

// "4,4": seconds to a tenth, with the French decimal comma.
std::string Seconds(double seconds) {
    // "%.1f" rounds to a tenth before the point becomes a comma; for example, 12.0 gives "12,0".
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.1f", seconds);
    std::string text = digits;
    std::replace(text.begin(), text.end(), '.', ',');
    return text;
}

} // namespace

std::string IncompleteText(const std::string& output, std::optional<double> produced,
                           double announced, const std::string& left) {
    // Without produced, the duration of the output is unknown and the text says so instead of
    // quoting figures.
    std::string text =
        produced
            ? text::French("ffmpeg s'est terminé sans erreur, mais le fichier produit ne durait "
                           "que {} s sur les {} s annoncées par le fichier à convertir : celui-ci "
                           "est peut-être incomplet.",
                           {Seconds(*produced), Seconds(announced)})
            : text::French("ffmpeg s'est terminé sans erreur, mais sans dire la durée du fichier "
                           "produit : il est peut-être incomplet.");
    text += text::French("\nCe fichier trop court n'a pas pris le nom « {} » : il a été effacé.",
                         {output});
    if (!left.empty())
        text += "\n" + left;
    return text;
}

std::string SupervisorKilledText(const ExitStatus& status, const std::string& written,
                                 int removeError, const std::string& left) {
    // The first sentence depends on how the supervisor ended: an exit code or a signal.
    std::string text =
        status.exited
            ? text::French("Le programme qui surveillait ffmpeg s'est terminé avec le code {} "
                           "sans ranger le fichier ; ffmpeg a été arrêté avec lui.",
                           {std::to_string(status.code)})
            : text::French("Le programme qui surveillait ffmpeg a été tué par le signal {} ; "
                           "ffmpeg a été arrêté avec lui.",
                           {SignalName(status.signal)});
    // removeError 0 says the started file was removed; any other value asks the user to remove it.
    text += removeError == 0
                ? text::French("\nLe fichier commencé (« {} ») a été effacé.", {written})
                : text::French("\nLe fichier commencé (« {} ») n'a pas pu être effacé : "
                               "effacez-le vous-même.",
                               {written});
    if (!left.empty())
        text += "\n" + left;
    return text;
}

std::string ProberMissingNote() {
    return text::French("ffprobe est introuvable, à côté de ffmpeg comme dans les "
                        "dossiers des programmes (PATH)");
}

// Only the first line of ffprobe's errors is quoted.
std::string ProbeFailedNote(const std::string& errors) {
    return errors.empty() ? text::French("ffprobe n'a pas pu la lire")
                          : text::French("ffprobe n'a pas pu la lire : {}", {FirstLine(errors)});
}

// Starts with a blank line, as it is appended after the end text.
std::string NotExaminedText(const std::string& note) {
    return text::French("\n\nVorlane n'a pas pu examiner la source ({}) : le son a été "
                        "encodé, et la cadence d'images laissée à ffmpeg.",
                        {note});
}

std::string StoppedBeforeStartText() {
    return text::French("La conversion a été arrêtée avant de commencer.");
}

std::string NotPlacedText(const std::string& output) {
    return text::French("Le fichier converti n'a pas pu prendre le nom « {} » : il a été "
                        "effacé.",
                        {output});
}

std::string KeptAsItWasText(const std::string& output) {
    return text::French("Le fichier « {} » qui existait est resté tel qu'il était.", {output});
}

std::string NothingLeftText() {
    return text::French("Aucun fichier n'a été laissé.");
}

// NamePart keeps the folder out of both names.
std::string RenamedNote(const std::string& output, const std::string& wanted) {
    return text::French("Enregistré sous « {} » : « {} » est le nom d'une autre conversion.",
                        {text::NamePart(output), text::NamePart(wanted)});
}

} // namespace vorlane::convert
