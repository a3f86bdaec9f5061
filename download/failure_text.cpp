#include "download/failure_text.h"

#include "download/file_stream.h"
#include "download/http/id_http.h"

#include <cerrno>
#include <cstring>

namespace vorlane::download {

namespace {

using namespace http;

// Lines of a message box.
constexpr const char* kNewLine = "\r\n";

constexpr const char* kUnknownFailure = "Le téléchargement a échoué pour une raison inconnue.";

template <class E> bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

// A row of a table keyed by the failure's kind; the first that matches wins.
struct KindText {
    bool (*matches)(const std::exception&);
    const char* text;
};

struct ErrnoText {
    int error;
    const char* text;
};

template <std::size_t N> const char* Find(const KindText (&table)[N], const std::exception& e) {
    for (const KindText& row : table)
        if (row.matches(e))
            return row.text;
    return nullptr;
}

template <std::size_t N> const char* Lookup(const ErrnoText (&table)[N], int error) {
    for (const ErrnoText& row : table)
        if (row.error == error)
            return row.text;
    return nullptr;
}

template <std::size_t N> std::string Find(const ErrnoText (&table)[N], int error) {
    const char* text = Lookup(table, error);
    return text != nullptr ? text
                           : std::string("Erreur du système : ") + std::strerror(error) + ".";
}

// A line, or a whole head, longer than the client takes: one text for both.
bool IsOverlong(const std::exception& e) {
    return Is<EIdMaxLineLengthExceeded>(e) || Is<EIdHeadTooLarge>(e);
}

// Why the output file could not be taken, and what to do.
constexpr ErrnoText kCreateReasons[] = {
    {EWOULDBLOCK, "Il est ouvert par un autre programme. Fermez-le, ou choisissez un autre nom."},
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

// Why writing the body stopped, and what to do.
constexpr ErrnoText kWriteReasons[] = {
    {ENOSPC, "Le disque est plein. Libérez de la place, puis recommencez."},
    {EDQUOT, "Votre quota de disque est atteint. Libérez de la place, puis recommencez."},
    {EFBIG, "Le fichier dépasse la taille permise à cet endroit. Choisissez un autre dossier."},
    {EIO, "Le disque a signalé une erreur. Choisissez un autre disque."},
};

// Why a body that had begun broke off (a failure of the file comes first).
constexpr KindText kBreakReasons[] = {
    {Is<EIdClosedBeforeEnd>, "Le serveur a fermé la connexion avant la fin."},
    {Is<EIdReadTimeout>, "Le serveur a cessé d'envoyer des données."},
    {Is<EIdMalformedResponse>, "Le serveur a envoyé des données mal formées."},
    {IsOverlong, "Le serveur a envoyé une ligne trop longue dans les données."},
    {Is<EIdSocketError>, "La connexion avec le serveur a été coupée."},
};
constexpr const char* kBreakUnknown = "Il s’est arrêté pour une raison inconnue.";

// Why a server could not be reached, for the failures that carry no errno.
constexpr KindText kReachReasons[] = {
    {Is<EIdHostNotFound>, "ce nom de serveur est introuvable."},
    {Is<EIdConnectTimeout>, "il ne répond pas (délai de connexion dépassé)."},
    {Is<EIdReadTimeout>, "il a cessé de répondre."},
};

// The same for a socket error, by its errno.
constexpr ErrnoText kSocketReasons[] = {
    {0, "il a fermé la connexion sans répondre."},
    {ECONNREFUSED, "il a refusé la connexion."},
    {ECONNRESET, "il a coupé la connexion."},
    {EPIPE, "il a coupé la connexion."},
    {ENETUNREACH, "le réseau ne permet pas de l'atteindre."},
    {EHOSTUNREACH, "le réseau ne permet pas de l'atteindre."},
    {ENETDOWN, "le réseau ne permet pas de l'atteindre."},
    {ETIMEDOUT, "il ne répond pas (délai de connexion dépassé)."},
    {ECONNABORTED, "il a coupé la connexion."},
    {EHOSTDOWN, "le réseau ne permet pas de l'atteindre."},
    {EADDRNOTAVAIL, "le réseau ne permet pas de l'atteindre."},
    {EAFNOSUPPORT, "le réseau ne permet pas de l'atteindre."},
    {EPROTO, "la connexion chiffrée a été rompue."},
    {EMFILE, "le système n’a plus de ressources pour ouvrir une connexion."},
    {ENFILE, "le système n’a plus de ressources pour ouvrir une connexion."},
    {ENOBUFS, "le système n’a plus de ressources pour ouvrir une connexion."},
    {ENOMEM, "le système n’a plus de ressources pour ouvrir une connexion."},
    {EAGAIN, "le système n’a plus de ressources pour ouvrir une connexion."},
};

// Why the certificate of an https server cannot be trusted. Any other
// failure of the encrypted connection is told as one that could not be set up.
constexpr KindText kCertificateFlaws[] = {
    {Is<EIdTlsUntrustedCertificate>, "son certificat ne vient pas d'une autorité reconnue."},
    {Is<EIdTlsCertificateExpired>, "son certificat a expiré ou n'est pas encore valable."},
    {Is<EIdTlsHostMismatch>, "son certificat est établi pour un autre nom."},
};

// What is wrong with an answer that cannot be read.
constexpr KindText kAnswerFlaws[] = {
    {IsOverlong, "elle est trop longue."},
    {Is<EIdMalformedResponse>, "elle est mal formée."},
};

// What to add below a status line that is not the redirect, by its class.
constexpr const char* kAnswerHints[] = {
    "",                                                                  // 1xx
    "Le site a répondu par une page au lieu de renvoyer vers la vidéo.", // 2xx
    "",                                                                  // 3xx
    "Vérifiez l'adresse de la vidéo : elle n'existe peut-être plus.",    // 4xx
    "Le site a un problème de son côté ; réessayez plus tard.",          // 5xx
};

std::string BrokenOff(const DownloadAttempt& a, const std::exception& e) {
    std::string text = "Le téléchargement s'est interrompu.";
    text += kNewLine;
    text += std::to_string(a.Written) + " octets ";
    text +=
        a.Total > 0 ? "sur " + std::to_string(a.Total) : std::string("(taille totale inconnue)");
    text += " sont arrivés dans le fichier :";
    text += kNewLine + a.Path + kNewLine;
    if (const auto* write = dynamic_cast<const EWriteError*>(&e))
        return text + Find(kWriteReasons, write->Error);
    const char* reason = Find(kBreakReasons, e);
    text += reason != nullptr ? reason : kBreakUnknown;
    return text + kNewLine + "Le fichier est incomplet : recommencez le téléchargement.";
}

std::string CannotCreate(const DownloadAttempt& a, const EFCreateError& e) {
    return "Impossible d'enregistrer la vidéo dans le fichier :" + std::string(kNewLine) + a.Path +
           kNewLine + Find(kCreateReasons, e.Error);
}

std::string Unreachable(const DownloadAttempt& a, const std::exception& e) {
    const auto* socket = dynamic_cast<const EIdSocketError*>(&e);
    const char* reason = Find(kReachReasons, e);
    const char* known = reason != nullptr   ? reason
                        : socket != nullptr ? Lookup(kSocketReasons, socket->LastError)
                                            : nullptr;
    const std::string why =
        known != nullptr ? std::string(known)
                         : "la connexion a échoué (erreur du système n°\u00a0" +
                               std::to_string(socket != nullptr ? socket->LastError : 0) + ").";
    return "Impossible de joindre le serveur " + a.Host + " : " + why + kNewLine +
           "Vérifiez votre connexion à Internet, puis recommencez.";
}

std::string NotSecure(const DownloadAttempt& a, const std::exception& e) {
    const char* flaw = Find(kCertificateFlaws, e);
    const std::string text =
        flaw != nullptr
            ? "L'identité du serveur " + a.Host + " ne peut pas être vérifiée : " + flaw
            : "La connexion chiffrée avec le serveur " + a.Host + " n'a pas pu être établie.";
    return text + kNewLine + "La vidéo n'a pas été téléchargée.";
}

// "N requêtes", or "1 requête".
std::string Requests(int n) {
    return std::to_string(n) + (n > 1 ? " requêtes" : " requête");
}

std::string Loop(const DownloadAttempt& a, const std::string& statusLine) {
    return "Le serveur " + a.Host +
           " renvoie d’adresse en adresse sans donner la vidéo\u00a0: Vorlane s’est arrêté "
           "après " +
           Requests(a.Requests) + "." + kNewLine + "Sa dernière réponse\u00a0: " + statusLine;
}

std::string WithoutLocation(const DownloadAttempt& a, const std::string& statusLine) {
    return "Le serveur " + a.Host +
           " renvoie vers une autre adresse sans dire laquelle (sa réponse n’a pas d’en-tête "
           "«\u00a0Location\u00a0»)\u00a0:" +
           kNewLine + statusLine;
}

std::string EmptyAnswer(const DownloadAttempt& a, const std::string& statusLine) {
    return "Le serveur " + a.Host + " n’a envoyé aucune vidéo\u00a0: sa réponse «\u00a0" +
           statusLine + "\u00a0» ne contenait rien.";
}

std::string NoVideo(const DownloadAttempt& a, int code, const std::string& statusLine) {
    const int kind = code / 100;
    std::string text =
        "Le serveur " + a.Host + " n'a pas donné la vidéo. Il a répondu :" + kNewLine + statusLine;
    if (kind >= 1 && kind <= 5 && *kAnswerHints[kind - 1] != '\0')
        text += kNewLine + std::string(kAnswerHints[kind - 1]);
    return text;
}

// What came in place of the video, when the call itself ended normally.
std::string InPlaceOfTheVideo(const DownloadAttempt& a) {
    if (a.EmptyAnswer)
        return EmptyAnswer(a, a.Answer);
    // Ended at the maximum on a redirect (a 2xx with "Location" is one too).
    if (a.Requests >= a.RedirectMaximum)
        return Loop(a, a.Answer);
    return NoVideo(a, a.AnswerCode, a.Answer);
}

// A failure before any byte of the body.
std::string BeforeTheBody(const DownloadAttempt& a, const std::exception& e) {
    if (const auto* create = dynamic_cast<const EFCreateError*>(&e))
        return CannotCreate(a, *create);
    if (const auto* redirect = dynamic_cast<const EIdRedirectWithoutLocation*>(&e))
        return WithoutLocation(a, redirect->ResponseText);
    if (const auto* status = dynamic_cast<const EIdHTTPProtocolException*>(&e))
        return NoVideo(a, status->ErrorCode, status->ResponseText);
    if (Is<EIdInvalidAddress>(e))
        return "Le serveur " + a.Host +
               " renvoie vers une adresse qui n’est pas valable\u00a0:" + kNewLine + a.Destination;
    if (Is<EIdUnknownProtocol>(e))
        return "Le serveur " + a.Host +
               " renvoie vers une adresse que Vorlane ne sait pas lire (seules les adresses "
               "http:// et https:// le sont) :" +
               kNewLine + a.Destination;
    if (Is<EIdTlsError>(e))
        return NotSecure(a, e);
    if (Is<EIdSocketError>(e) || Find(kReachReasons, e) != nullptr)
        return Unreachable(a, e);
    if (const char* flaw = Find(kAnswerFlaws, e))
        return "Le serveur " + a.Host +
               " a envoyé une réponse que Vorlane ne sait pas lire : " + flaw;
    return kUnknownFailure;
}

} // namespace

std::string FailureMessage(const DownloadAttempt& attempt, const std::exception_ptr& failure) {
    if (attempt.Transferred)
        return {};
    if (!attempt.Answer.empty())
        return InPlaceOfTheVideo(attempt);
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return attempt.BodyBegun ? BrokenOff(attempt, e) : BeforeTheBody(attempt, e);
    } catch (...) {
        return kUnknownFailure;
    }
}

} // namespace vorlane::download
