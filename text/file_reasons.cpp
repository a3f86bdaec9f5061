#include "text/file_reasons.h"

#include <cerrno>
#include <cstring>

#include "text/typography.h"

namespace vorlane::text {

namespace {

struct Row {
    int error;
    const char* text;
};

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
};

} // namespace

std::string FileCreateReason(int error) {
    for (const Row& row : kCreateReasons)
        if (row.error == error)
            return French(row.text);
    return French("Erreur du système n°\u00a0{} : {}.",
                  {std::to_string(error), std::strerror(error)});
}

std::string NotAFolderReason() {
    return French("Son dossier est un fichier, pas un dossier. Choisissez un dossier existant.");
}

} // namespace vorlane::text
