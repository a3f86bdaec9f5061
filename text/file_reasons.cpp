// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/file_reasons.h"

#include <cerrno>

#include "text/typography.h"

namespace vorlane::text {

namespace {

// Pairs an errno value with the French sentence that explains it and says what to do next.
struct Row {
    // Matched by plain equality against the caller's errno; a value found in no row falls through
    // to the numbered sentence.
    int error;
    const char* text;
};

// Searched in order, so the first matching row wins and a repeated errno value would never reach
// its later rows. Several errors share one sentence on purpose, such as ENOENT with ENOTDIR and
// EACCES with EPERM.
constexpr Row kCreateReasons[] = {
    {EWOULDBLOCK, "Il est ouvert par un autre programme. Fermez le programme qui l'utilise, ou "
                  "choisissez un autre nom."},
    {ENOENT, "Son dossier n'existe pas. Choisissez un dossier existant."},
    {ENOTDIR, "Son dossier n'existe pas. Choisissez un dossier existant."},
    {EISDIR, "C'est le nom d'un dossier. Choisissez un nom de fichier."},
    {EROFS, "Son dossier est en lecture seule. Choisissez un autre dossier."},
    {EACCES, "Vous n'avez pas le droit d'écrire à cet endroit. Choisissez un autre dossier."},
    {EPERM, "Vous n'avez pas le droit d'écrire à cet endroit. Choisissez un autre dossier."},
    {ENOSPC, "Le disque est plein. Libérez de la place, puis recommencez."},
    {EDQUOT, "Votre quota de disque est atteint. Libérez de la place, puis recommencez."},
    {ENAMETOOLONG, "Son nom est trop long. Choisissez un nom plus court."},
    {ELOOP, "Son chemin passe par trop de liens symboliques, ou par une boucle de liens. "
            "Choisissez un autre nom."},
    {ETXTBSY, "C'est un programme en cours d'exécution. Choisissez un autre nom."},
    {ENXIO, "Ce n'est pas un fichier : il ne peut pas garder la vidéo. Choisissez un autre nom."},
    {ENODEV, "Ce n'est pas un fichier : il ne peut pas garder la vidéo. Choisissez un autre nom."},
    {ENOLCK, "Le système n'a pas pu le réserver pour Vorlane (c'est peut-être un disque réseau). "
             "Choisissez un dossier de cet ordinateur."},
    {EIO, "Le disque a signalé une erreur. Choisissez un autre disque."},
    {ESTALE, "Son dossier n'est plus accessible (disque réseau déconnecté ?). Choisissez un autre "
             "dossier."},
    {ENOTCONN, "Son dossier n'est plus accessible (disque déconnecté ?). Choisissez un autre "
               "dossier."},
    {EMFILE, "Le système n'a plus de ressources pour ouvrir un fichier. Fermez des programmes, "
             "puis recommencez."},
    {ENFILE, "Le système n'a plus de ressources pour ouvrir un fichier. Fermez des programmes, "
             "puis recommencez."},
    {ENOMEM, "Le système manque de mémoire. Fermez des programmes, puis recommencez."},
};

} // namespace

// Each answer goes through French(), including the fallback. With an errno in no row, say 12345,
// its decimal text "12345" fills the {} of the numbered sentence, so the user never sees
// strerror's English.
std::string FileCreateReason(int error) {
    for (const Row& row : kCreateReasons)
        if (row.error == error)
            return French(row.text);
    // The C library's words are English: an errno of no row is told by its number.
    return French("Le système a signalé l'erreur n°\u00a0{}. Choisissez un autre nom ou un "
                  "autre dossier, puis recommencez.",
                  {std::to_string(error)});
}

// Used when the folder part of a path exists but is a file. ENOTDIR's row reads "does not exist"
// instead, which would mislead in that case.
std::string NotAFolderReason() {
    return French("Son dossier est un fichier, pas un dossier. Choisissez un dossier existant.");
}

} // namespace vorlane::text
