// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/output_guard.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include "convert/encoder_error.h"
#include "text/text_search.h"
#include "text/typography.h"

namespace vorlane::convert {

// A path that exists gives its own device and inode with an empty name. A path still to be created
// gives its folder's device and inode plus its last name part, so two spellings of one output
// still to be written compare equal. The result is the default, with known false, when the path is
// empty, its name part is empty, ".", "..", or its folder cannot be stat'd.
FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    if (!path.empty() && ::stat(path.c_str(), &st) == 0)
        return {st.st_dev, st.st_ino, {}, true};
    const std::string name = text::NamePart(path);
    const std::string folder = text::FolderPart(path);
    if (name.empty() || name == "." || name == ".." ||
        ::stat(folder.empty() ? "." : folder.c_str(), &st) != 0)
        return {};
    return {st.st_dev, st.st_ino, name, true};
}

bool SameFile(const std::string& a, const std::string& b) {
    const FileIdentity first = IdentityOf(a);
    // known is tested first because two unknown identities are both all-default and would
    // otherwise compare equal.
    return first.known && first == IdentityOf(b);
}

std::string OutputConflict(const std::string& source, const std::string& output,
                           const std::vector<RunningPaths>& running) {
    const FileIdentity out = IdentityOf(output);
    // An output whose identity cannot be told raises no conflict here.
    if (!out.known)
        return {};
    // The checks run in order: this conversion's own source, then each running conversion's
    // source, then its output. The first match gives the only message.
    if (out == IdentityOf(source))
        return text::French("Le fichier produit « {} » serait le fichier à convertir lui-même : "
                            "la conversion le détruirait.\nChoisissez un autre dossier de "
                            "destination.",
                            {output});
    for (const RunningPaths& other : running) {
        if (out == IdentityOf(other.source))
            return text::French("Le fichier produit « {} » est le fichier que lit la conversion "
                                "en cours de « {} » : la conversion le détruirait.\nChoisissez "
                                "un autre dossier de destination.",
                                {output, other.source});
        if (out == IdentityOf(other.output))
            return text::French("Le fichier « {} » est déjà écrit par la conversion en cours de "
                                "« {} ».\nAttendez sa fin, ou choisissez un autre dossier de "
                                "destination.",
                                {output, other.source});
    }
    return {};
}

posix::UniqueFd LockSource(const std::string& source) {
    // Non-blocking: a typed source may be a FIFO that nobody writes yet.
    posix::UniqueFd fd(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd.Valid())
        return fd;
    int result;
    // flock is retried only on EINTR. LOCK_NB makes it fail at once instead of waiting for a
    // writer.
    while ((result = ::flock(fd.Get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) {
    }
    // Only EWOULDBLOCK, a lock held by someone else, is reported. Any other flock failure still
    // returns the open descriptor, without a lock.
    if (result != 0 && errno == EWOULDBLOCK)
        throw EEncoderError(
            text::French("Le fichier à convertir « {} » est en train d'être écrit par un autre "
                         "programme (un téléchargement ?).\nAttendez qu'il soit complet, puis "
                         "recommencez.",
                         {source}));
    return fd;
}

} // namespace vorlane::convert
