#include "download/failure_text.h"

#include "download/file_stream.h"
#include "download/http/id_http.h"

#include <cerrno>
#include <cstring>

#include "text/typography.h"

namespace vorlane::download {

namespace {

using namespace http;

// Lines of a message box.
constexpr const char* kNewLine = "\r\n";

constexpr const char* kUnknownFailure = "Le téléchargement a échoué pour une raison inconnue.";

// Advice, by whose side the trouble is on.
constexpr const char* kCheckYourLine = "Vérifiez votre connexion à Internet, puis recommencez.";
constexpr const char* kLineOrAddress =
    "Vérifiez votre connexion à Internet et l'adresse de la vidéo, puis recommencez.";
constexpr const char* kLineOrBusyServer =
    "Vérifiez votre connexion à Internet ; si elle fonctionne, le serveur est peut-être "
    "surchargé : réessayez plus tard.";
// The server answered, so the line works.
constexpr const char* kRefusedByServer =
    "Votre connexion à Internet n'est pas en cause : le serveur est arrêté, ou l'adresse ne "
    "mène pas au bon serveur. Vérifiez l'adresse de la vidéo, ou réessayez plus tard.";
constexpr const char* kServerSide =
    "Votre connexion à Internet n'est pas en cause : le problème vient du serveur. Réessayez "
    "plus tard.";
constexpr const char* kServerOrNetwork =
    "Le problème vient du serveur ou du réseau entre vous et lui : réessayez plus tard.";
constexpr const char* kSiteSide = "Le problème vient du site : réessayez plus tard.";
constexpr const char* kFreeResources = "Fermez des programmes, puis recommencez.";
constexpr const char* kCheckAddress = "Vérifiez l'adresse de la vidéo, puis recommencez.";

template <class E> bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

// Why something failed, and what to do about it.
struct Reason {
    const char* why;
    const char* advice;
};

// A row of a table keyed by the failure's kind; the first that matches wins.
template <class T> struct KindRow {
    bool (*matches)(const std::exception&);
    T text;
};

template <class T> struct ErrnoRow {
    int error;
    T text;
};

template <class T, std::size_t N>
const T* Find(const KindRow<T> (&table)[N], const std::exception& e) {
    for (const KindRow<T>& row : table)
        if (row.matches(e))
            return &row.text;
    return nullptr;
}

template <class T, std::size_t N> const T* Find(const ErrnoRow<T> (&table)[N], int error) {
    for (const ErrnoRow<T>& row : table)
        if (row.error == error)
            return &row.text;
    return nullptr;
}

// A file's trouble by its errno, with the system's own words for the others.
template <std::size_t N>
std::string FileReason(const ErrnoRow<const char*> (&table)[N], int error) {
    if (const char* const* text = Find(table, error))
        return text::French(*text);
    return text::French("Erreur du système n°\u00a0{} : {}.",
                        {std::to_string(error), std::strerror(error)});
}

// A line, or a whole head, longer than the client takes: one text for both.
bool IsOverlong(const std::exception& e) {
    return Is<EIdMaxLineLengthExceeded>(e) || Is<EIdHeadTooLarge>(e);
}

// Why the output file could not be taken, and what to do.
constexpr ErrnoRow<const char*> kCreateReasons[] = {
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

// Why writing the body stopped, and what to do.
constexpr ErrnoRow<const char*> kWriteReasons[] = {
    {ENOSPC, "Le disque est plein. Libérez de la place, puis recommencez."},
    {EDQUOT, "Votre quota de disque est atteint. Libérez de la place, puis recommencez."},
    {EFBIG, "Le fichier dépasse la taille permise à cet endroit. Choisissez un autre dossier."},
    {EIO, "Le disque a signalé une erreur. Choisissez un autre disque."},
};

// Why a body that had begun broke off (a failure of the file comes first).
constexpr KindRow<const char*> kBreakReasons[] = {
    {Is<EIdClosedBeforeEnd>, "Le serveur a fermé la connexion avant la fin."},
    {Is<EIdReadTimeout>, "Le serveur a cessé d'envoyer des données."},
    {Is<EIdMalformedResponse>, "Le serveur a envoyé des données mal formées."},
    {IsOverlong, "Le serveur a envoyé une ligne trop longue dans les données."},
    {Is<EIdSocketError>, "La connexion avec le serveur a été coupée."},
    {Is<EIdPipeError>, "Le système n'a pas pu faire passer les données jusqu'au fichier."},
};
constexpr const char* kBreakUnknown = "Il s'est arrêté pour une raison inconnue.";

// Why a server could not be reached, for the failures that carry no errno.
constexpr KindRow<Reason> kReachReasons[] = {
    {Is<EIdHostNotFound>, {"ce nom de serveur est introuvable.", kLineOrAddress}},
    {Is<EIdConnectTimeout>, {"il ne répond pas (délai de connexion dépassé).", kLineOrBusyServer}},
    {Is<EIdReadTimeout>, {"il a cessé de répondre.", kLineOrBusyServer}},
};

// The same for a socket error, by its errno.
constexpr ErrnoRow<Reason> kSocketReasons[] = {
    {0, {"il a fermé la connexion sans répondre.", kServerSide}},
    {ECONNREFUSED, {"il a refusé la connexion.", kRefusedByServer}},
    {ECONNRESET, {"il a coupé la connexion.", kServerOrNetwork}},
    {EPIPE, {"il a coupé la connexion.", kServerOrNetwork}},
    {ECONNABORTED, {"il a coupé la connexion.", kServerOrNetwork}},
    {ENETUNREACH, {"le réseau ne permet pas de l'atteindre.", kCheckYourLine}},
    {EHOSTUNREACH, {"le réseau ne permet pas de l'atteindre.", kCheckYourLine}},
    {ENETDOWN, {"le réseau ne permet pas de l'atteindre.", kCheckYourLine}},
    {EHOSTDOWN, {"le réseau ne permet pas de l'atteindre.", kCheckYourLine}},
    {EADDRNOTAVAIL, {"le réseau ne permet pas de l'atteindre.", kCheckYourLine}},
    {EAFNOSUPPORT, {"le réseau ne permet pas de l'atteindre.", kCheckYourLine}},
    {ETIMEDOUT, {"il ne répond pas (délai de connexion dépassé).", kLineOrBusyServer}},
    {EPROTO, {"la connexion chiffrée a été rompue.", kServerOrNetwork}},
    {EMFILE, {"le système n'a plus de ressources pour ouvrir une connexion.", kFreeResources}},
    {ENFILE, {"le système n'a plus de ressources pour ouvrir une connexion.", kFreeResources}},
    {ENOBUFS, {"le système n'a plus de ressources pour ouvrir une connexion.", kFreeResources}},
    {ENOMEM, {"le système n'a plus de ressources pour ouvrir une connexion.", kFreeResources}},
    {EAGAIN, {"le système n'a plus de ressources pour ouvrir une connexion.", kFreeResources}},
};

// Why the certificate of an https server cannot be trusted. Any other
// failure of the encrypted connection is told as one that could not be set up.
constexpr KindRow<const char*> kCertificateFlaws[] = {
    {Is<EIdTlsUntrustedCertificate>, "son certificat ne vient pas d'une autorité reconnue."},
    {Is<EIdTlsCertificateExpired>, "son certificat a expiré ou n'est pas encore valable."},
    {Is<EIdTlsHostMismatch>, "son certificat est établi pour un autre nom."},
};

// What is wrong with an answer that cannot be read.
constexpr KindRow<const char*> kAnswerFlaws[] = {
    {IsOverlong, "elle est trop longue."},
    {Is<EIdMalformedResponse>, "elle est mal formée."},
};

// What a status that is not the video means, in plain words ("{}" is the
// code), and what to do; the first row whose range holds the code wins.
struct StatusMeaning {
    int low, high;
    Reason reason;
};
constexpr StatusMeaning kStatusMeanings[] = {
    {200, 299, {"il a envoyé une page au lieu de la vidéo (code {})", kCheckAddress}},
    {300, 399, {"il a répondu par un renvoi que Vorlane ne peut pas suivre (code {})", kSiteSide}},
    {401,
     401,
     {"la vidéo demande une identification (erreur {})",
      "Vorlane ne sait pas s'identifier : il ne peut pas télécharger cette vidéo."}},
    {403,
     403,
     {"il refuse de fournir la vidéo (erreur {})",
      "La vidéo n'est peut-être pas publique : vérifiez qu'elle s'ouvre dans votre "
      "navigateur."}},
    {404,
     404,
     {"la vidéo n'existe pas à cette adresse (erreur {})",
      "Vérifiez l'adresse de la vidéo : elle a peut-être été retirée."}},
    {410, 410, {"la vidéo a été retirée (erreur {})", "Elle ne peut plus être téléchargée."}},
    {429,
     429,
     {"il reçoit trop de demandes (erreur {})", "Attendez quelques minutes, puis recommencez."}},
    {400, 499, {"il n'a pas accepté la demande (erreur {})", kCheckAddress}},
    {503, 503, {"il est indisponible pour le moment (erreur {})", kSiteSide}},
    {500, 599, {"il a une panne (erreur {})", kSiteSide}},
};
constexpr Reason kOddStatus = {"il a envoyé une réponse inattendue (code {})", kSiteSide};

const Reason& MeaningOf(int code) {
    for (const StatusMeaning& row : kStatusMeanings)
        if (code >= row.low && code <= row.high)
            return row.reason;
    return kOddStatus;
}

std::string BrokenOff(const DownloadAttempt& a, const std::exception& e) {
    const std::string count = text::Grouped(static_cast<std::uintmax_t>(a.Written));
    std::string text =
        a.Total > 0
            ? text::French("Le téléchargement s'est interrompu.\r\n{} octets sur {} ont été "
                           "enregistrés dans le fichier :\r\n{}\r\n",
                           {count, text::Grouped(static_cast<std::uintmax_t>(a.Total)), a.Path})
            : text::French("Le téléchargement s'est interrompu.\r\n{} octets (taille totale "
                           "inconnue) ont été enregistrés dans le fichier :\r\n{}\r\n",
                           {count, a.Path});
    if (const auto* write = dynamic_cast<const EWriteError*>(&e))
        return text + FileReason(kWriteReasons, write->Error);
    const char* const* reason = Find(kBreakReasons, e);
    return text + text::French(reason != nullptr ? *reason : kBreakUnknown) + kNewLine +
           text::French("Le fichier est incomplet : recommencez le téléchargement.");
}

std::string CannotCreate(const DownloadAttempt& a, const EFCreateError& e) {
    const std::string opening =
        text::French("Impossible d'enregistrer la vidéo dans le fichier :\r\n{}\r\n", {a.Path});
    // The lock is a conversion's: say which, as nothing else would.
    if (e.Error == EWOULDBLOCK && !a.ReadBy.empty())
        return opening + text::French("Il est ouvert par Vorlane, qui le convertit en « {} ». "
                                      "Attendez la fin de la conversion, ou choisissez un "
                                      "autre nom.",
                                      {a.ReadBy});
    return opening + FileReason(kCreateReasons, e.Error);
}

std::string Unreachable(const DownloadAttempt& a, const std::exception& e) {
    const auto* socket = dynamic_cast<const EIdSocketError*>(&e);
    const Reason* known = Find(kReachReasons, e);
    if (known == nullptr && socket != nullptr)
        known = Find(kSocketReasons, socket->LastError);
    const std::string opening = text::French("Impossible de joindre le serveur {} : ", {a.Host});
    if (known != nullptr)
        return opening + text::French(known->why) + kNewLine + text::French(known->advice);
    return opening +
           text::French("la connexion a échoué (erreur du système n°\u00a0{}).",
                        {std::to_string(socket != nullptr ? socket->LastError : 0)}) +
           kNewLine + text::French(kCheckYourLine);
}

std::string NotSecure(const DownloadAttempt& a, const std::exception& e) {
    const char* const* flaw = Find(kCertificateFlaws, e);
    const std::string text =
        flaw != nullptr
            ? text::French("L'identité du serveur {} ne peut pas être vérifiée : ", {a.Host}) +
                  text::French(*flaw)
            : text::French("La connexion chiffrée avec le serveur {} n'a pas pu être établie.",
                           {a.Host});
    return text + kNewLine + text::French("La vidéo n'a pas été téléchargée.");
}

std::string Loop(const DownloadAttempt& a, const std::string& statusLine) {
    return text::French(a.Requests > 1
                            ? "Le serveur {} renvoie d'adresse en adresse sans fournir la vidéo : "
                              "Vorlane s'est arrêté après {} requêtes.\r\n"
                            : "Le serveur {} renvoie d'adresse en adresse sans fournir la vidéo : "
                              "Vorlane s'est arrêté après {} requête.\r\n",
                        {a.Host, std::to_string(a.Requests)}) +
           text::French("Sa dernière réponse : {}\r\n", {statusLine}) +
           text::French("Vérifiez que la vidéo s'ouvre dans votre navigateur, puis réessayez "
                        "plus tard.");
}

std::string WithoutLocation(const DownloadAttempt& a, const std::string& statusLine) {
    return text::French("Le serveur {} renvoie vers une autre adresse sans dire laquelle (sa "
                        "réponse n'a pas d'en-tête « Location »).\r\nSa réponse : {}\r\n",
                        {a.Host, statusLine}) +
           text::French(kSiteSide);
}

std::string EmptyAnswer(const DownloadAttempt& a, const std::string& statusLine) {
    return text::French("Le serveur {} n'a pas fourni la vidéo : il a envoyé une réponse "
                        "vide.\r\nSa réponse : {}\r\n",
                        {a.Host, statusLine}) +
           text::French(kSiteSide);
}

std::string NoVideo(const DownloadAttempt& a, int code, const std::string& statusLine) {
    const Reason& meaning = MeaningOf(code);
    return text::French("Le serveur {} n'a pas fourni la vidéo : ", {a.Host}) +
           text::French(meaning.why, {std::to_string(code)}) + "." + kNewLine +
           text::French("Sa réponse : {}\r\n", {statusLine}) + text::French(meaning.advice);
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
        return text::French("Le serveur {} renvoie vers une adresse qui n'est pas valable "
                            ":\r\n{}\r\n",
                            {a.Host, a.Destination}) +
               text::French(kSiteSide);
    if (Is<EIdUnknownProtocol>(e))
        return text::French("Le serveur {} renvoie vers une adresse que Vorlane ne sait pas lire "
                            "(seules les adresses http:// et https:// le sont) :\r\n{}\r\n",
                            {a.Host, a.Destination}) +
               text::French("Vorlane ne peut pas télécharger cette vidéo.");
    if (Is<EIdTlsError>(e))
        return NotSecure(a, e);
    if (Is<EIdSocketError>(e) || Find(kReachReasons, e) != nullptr)
        return Unreachable(a, e);
    if (const char* const* flaw = Find(kAnswerFlaws, e))
        return text::French("Le serveur {} a envoyé une réponse que Vorlane ne sait pas lire : ",
                            {a.Host}) +
               text::French(*flaw) + kNewLine + text::French(kServerSide);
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
