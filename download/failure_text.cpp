// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/failure_text.h"

#include "download/file_stream.h"
#include "download/http/id_http.h"

#include <cerrno>
#include <string_view>
#include <sys/stat.h>

#include "text/file_reasons.h"
#include "text/quoted_text.h"
#include "text/typography.h"

namespace vorlane::download {

namespace {

using namespace http;

// Lines of a message box.
constexpr const char* kNewLine = "\r\n";

constexpr const char* kUnknownFailure = "Le téléchargement a échoué pour une raison inconnue.";

// Advice, by whose side the trouble is on.
constexpr const char* kCheckYourLine = "Vérifiez votre connexion à Internet, puis recommencez.";
// The server's name is the program's own or the site's: the user can only
// check what lies between.
constexpr const char* kNameNotFound =
    "Vérifiez votre connexion à Internet et, si vous en utilisez un, votre serveur mandataire "
    "(proxy), puis réessayez plus tard.";
constexpr const char* kLineOrBusyNameServer =
    "Vérifiez votre connexion à Internet ; si elle fonctionne, le serveur de noms (DNS) est "
    "peut-être surchargé : réessayez plus tard.";
constexpr const char* kLineOrBusyServer =
    "Vérifiez votre connexion à Internet ; si elle fonctionne, le serveur est peut-être "
    "surchargé : réessayez plus tard.";
// A refusal comes from the server or from a firewall on the way.
constexpr const char* kRefused =
    "Le serveur n'accepte pas de connexion pour l'instant, ou un pare-feu la bloque. Réessayez "
    "plus tard ; si cela dure, vérifiez votre pare-feu et, si vous en utilisez un, votre serveur "
    "mandataire (proxy).";
constexpr const char* kServerSide =
    "Votre connexion à Internet n'est pas en cause : le problème vient du serveur. Réessayez "
    "plus tard.";
constexpr const char* kServerOrNetwork =
    "Le problème vient du serveur ou du réseau entre vous et lui : réessayez plus tard.";
constexpr const char* kSiteSide = "Le problème vient du site : réessayez plus tard.";
constexpr const char* kFreeResources = "Fermez des programmes, puis recommencez.";
constexpr const char* kCheckAddress = "Vérifiez l'adresse de la vidéo, puis recommencez.";

// What a server wrote, or an address it sent us to, as a box may quote it.
std::string Quoted(std::string_view serverText) {
    return text::QuotedText(serverText);
}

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

// A file's trouble by its errno; the C library's words are English, so an
// errno of no row is told by its number.
template <std::size_t N>
std::string FileReason(const ErrnoRow<const char*> (&table)[N], int error) {
    if (const char* const* text = Find(table, error))
        return text::French(*text);
    return text::French("Le système a signalé l'erreur n°\u00a0{}. Choisissez un autre nom ou un "
                        "autre dossier, puis recommencez.",
                        {std::to_string(error)});
}

// A line, or a whole head, longer than the client takes: one text for both.
bool IsOverlong(const std::exception& e) {
    return Is<EIdMaxLineLengthExceeded>(e) || Is<EIdHeadTooLarge>(e);
}

// What the path names when it is no file that can hold the video.
struct FileTypeRow {
    unsigned type; // S_IFMT bits
    const char* text;
};
constexpr FileTypeRow kNotAFile[] = {
    {S_IFIFO, "C'est un tube nommé (FIFO), pas un fichier : il ne peut pas garder la vidéo. "
              "Choisissez un autre nom."},
    {S_IFCHR, "C'est un périphérique, pas un fichier : il ne peut pas garder la vidéo. "
              "Choisissez un autre nom."},
    {S_IFBLK, "C'est un périphérique, pas un fichier : il ne peut pas garder la vidéo. "
              "Choisissez un autre nom."},
    {S_IFSOCK, "C'est une prise de communication (socket), pas un fichier : elle ne peut pas "
               "garder la vidéo. Choisissez un autre nom."},
};

// An existing file that the user may not change: it is the file, not its folder.
constexpr const char* kFileNotWritable =
    "Vous n'avez pas le droit de modifier ce fichier. Choisissez un autre nom.";
constexpr const char* kLinkNotWritable = "C'est un lien vers le fichier {}, que vous n'avez pas le "
                                         "droit de modifier. Choisissez un autre nom.";

// Why writing the body stopped, and what to do.
constexpr ErrnoRow<const char*> kWriteReasons[] = {
    {ENOSPC, "Le disque est plein. Libérez de la place, puis recommencez."},
    {EDQUOT, "Votre quota de disque est atteint. Libérez de la place, puis recommencez."},
    {EFBIG, "Le fichier dépasse la taille permise à cet endroit. Choisissez un autre dossier."},
    {EIO, "Le disque a signalé une erreur. Choisissez un autre disque."},
    {EROFS, "Le disque n'accepte plus d'écriture (il est passé en lecture seule). Choisissez un "
            "autre disque."},
    {EPERM, "Le système ne permet pas de modifier ce fichier. Choisissez un autre nom."},
    {EACCES, "Le système ne permet pas de modifier ce fichier. Choisissez un autre nom."},
    {ETXTBSY, "C'est un programme en cours d'exécution. Choisissez un autre nom."},
    {EINVAL, "Ce fichier n'accepte pas d'écriture (ce n'est peut-être pas un fichier ordinaire). "
             "Choisissez un autre nom."},
    {ENXIO, "Le disque n'est plus accessible (il a peut-être été retiré). Choisissez un autre "
            "disque."},
    {ENODEV, "Le disque n'est plus accessible (il a peut-être été retiré). Choisissez un autre "
             "disque."},
    {ESTALE, "Le dossier n'est plus accessible (disque réseau déconnecté ?). Choisissez un autre "
             "dossier."},
    {ENOTCONN, "Le dossier n'est plus accessible (disque déconnecté ?). Choisissez un autre "
               "dossier."},
    {ENOMEM, "Le système manque de mémoire. Fermez des programmes, puis recommencez."},
    {ENOBUFS, "Le système manque de mémoire. Fermez des programmes, puis recommencez."},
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
    {Is<EIdNameServerTimeout>,
     {"le serveur de noms (DNS) ne répond pas (délai dépassé).", kLineOrBusyNameServer}},
    {Is<EIdHostNotFound>, {"ce nom de serveur est introuvable.", kNameNotFound}},
    {Is<EIdConnectTimeout>, {"il ne répond pas (délai de connexion dépassé).", kLineOrBusyServer}},
    {Is<EIdReadTimeout>, {"il a cessé de répondre.", kLineOrBusyServer}},
};

// The same for a socket error, by its errno.
constexpr ErrnoRow<Reason> kSocketReasons[] = {
    {0, {"il a fermé la connexion sans répondre.", kServerSide}},
    {ECONNREFUSED, {"il a refusé la connexion.", kRefused}},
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

// How many times the body was asked for again before the download gave up.
std::string ResumesMade(const DownloadAttempt& a) {
    if (a.resumes <= 0)
        return {};
    return text::French("Vorlane a tenté {} fois de le reprendre, sans succès.\r\n",
                        {std::to_string(a.resumes)});
}

std::string BrokenOff(const DownloadAttempt& a, const std::exception& e) {
    const std::string& kept = a.partPath.empty() ? a.path : a.partPath;
    const std::string count = text::Grouped(static_cast<std::uintmax_t>(a.written));
    std::string text =
        a.total > 0
            ? text::French("Le téléchargement s'est interrompu.\r\n{} octets sur {} ont été "
                           "enregistrés dans le fichier :\r\n{}\r\n",
                           {count, text::Grouped(static_cast<std::uintmax_t>(a.total)), kept})
            : text::French("Le téléchargement s'est interrompu.\r\n{} octets (taille totale "
                           "inconnue) ont été enregistrés dans le fichier :\r\n{}\r\n",
                           {count, kept});
    if (const auto* write = dynamic_cast<const EWriteError*>(&e))
        return text + FileReason(kWriteReasons, write->Error);
    const char* const* reason = Find(kBreakReasons, e);
    return text + text::French(reason != nullptr ? *reason : kBreakUnknown) + kNewLine +
           ResumesMade(a) +
           text::French("Le fichier est incomplet : recommencez le téléchargement sous le même "
                        "nom pour le compléter.");
}

std::string CreateReason(const EFCreateError& e) {
    for (const FileTypeRow& row : kNotAFile)
        if (row.type == e.FileType)
            return text::French(row.text);
    if ((e.Error == EACCES || e.Error == EPERM) && e.FileType == S_IFREG)
        return e.LinkTarget.empty() ? text::French(kFileNotWritable)
                                    : text::French(kLinkNotWritable, {e.LinkTarget});
    return text::FileCreateReason(e.Error);
}

std::string CannotCreate(const DownloadAttempt& a, const EFCreateError& e) {
    const std::string opening =
        text::French("Impossible d'enregistrer la vidéo dans le fichier :\r\n{}\r\n", {a.path});
    // The lock is a conversion's: say which, as nothing else would.
    if (e.Error == EWOULDBLOCK && !a.readBy.empty())
        return opening + text::French("Il est ouvert par Vorlane, qui le convertit en « {} ». "
                                      "Attendez la fin de la conversion, ou choisissez un "
                                      "autre nom.",
                                      {a.readBy});
    return opening + CreateReason(e);
}

std::string Unreachable(const DownloadAttempt& a, const std::exception& e) {
    const auto* socket = dynamic_cast<const EIdSocketError*>(&e);
    const Reason* known = Find(kReachReasons, e);
    if (known == nullptr && socket != nullptr)
        known = Find(kSocketReasons, socket->LastError);
    const std::string opening =
        text::French("Impossible de joindre le serveur {} : ", {Quoted(a.host)});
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
            ? text::French("L'identité du serveur {} ne peut pas être vérifiée : ",
                           {Quoted(a.host)}) +
                  text::French(*flaw)
            : text::French("La connexion chiffrée avec le serveur {} n'a pas pu être établie.",
                           {Quoted(a.host)});
    return text + kNewLine + text::French("La vidéo n'a pas été téléchargée.");
}

std::string Loop(const DownloadAttempt& a, const std::string& statusLine) {
    return text::French(a.requests > 1
                            ? "Le serveur {} renvoie d'adresse en adresse sans fournir la vidéo : "
                              "Vorlane s'est arrêté après {} requêtes.\r\n"
                            : "Le serveur {} renvoie d'adresse en adresse sans fournir la vidéo : "
                              "Vorlane s'est arrêté après {} requête.\r\n",
                        {Quoted(a.host), std::to_string(a.requests)}) +
           text::French("Sa dernière réponse : {}\r\n", {Quoted(statusLine)}) +
           text::French("Vérifiez que la vidéo s'ouvre dans votre navigateur, puis réessayez "
                        "plus tard.");
}

std::string WithoutLocation(const DownloadAttempt& a, const std::string& statusLine) {
    return text::French("Le serveur {} renvoie vers une autre adresse sans dire laquelle (sa "
                        "réponse n'a pas d'en-tête « Location »).\r\nSa réponse : {}\r\n",
                        {Quoted(a.host), Quoted(statusLine)}) +
           text::French(kSiteSide);
}

std::string EmptyAnswer(const DownloadAttempt& a, const std::string& statusLine) {
    return text::French("Le serveur {} n'a pas fourni la vidéo : il a envoyé une réponse "
                        "vide.\r\nSa réponse : {}\r\n",
                        {Quoted(a.host), Quoted(statusLine)}) +
           text::French(kSiteSide);
}

std::string NoVideo(const DownloadAttempt& a, int code, const std::string& statusLine) {
    const Reason& meaning = MeaningOf(code);
    return text::French("Le serveur {} n'a pas fourni la vidéo : ", {Quoted(a.host)}) +
           text::French(meaning.why, {std::to_string(code)}) + "." + kNewLine +
           text::French("Sa réponse : {}\r\n", {Quoted(statusLine)}) + text::French(meaning.advice);
}

// The video came wrapped in a coding that would reach the file as it came.
std::string UnknownCoding(const DownloadAttempt& a, const EIdUnsupportedTransferCoding& e) {
    const std::string codings = Quoted(e.Codings);
    return (codings.empty()
                ? text::French("Le serveur {} a envoyé la vidéo sous une forme que Vorlane ne sait "
                               "pas lire (un codage de transfert vide).\r\n",
                               {Quoted(a.host)})
                : text::French("Le serveur {} a envoyé la vidéo sous une forme que Vorlane ne sait "
                               "pas lire (le codage de transfert « {} »).\r\n",
                               {Quoted(a.host), codings})) +
           text::French(kServerSide);
}

// Something answered that does not speak HTTP.
std::string NotHttp(const DownloadAttempt& a, const EIdNotHttpResponse& e) {
    const std::string start = Quoted(e.FirstLine);
    return text::French("Le serveur {} a envoyé une réponse que Vorlane ne sait pas lire : ce "
                        "n'est pas une réponse HTTP.\r\n",
                        {Quoted(a.host)}) +
           (start.empty() ? text::French("Elle ne commence par aucun texte lisible.\r\n")
                          : text::French("Elle commence par : {}\r\n", {start})) +
           text::French(kServerOrNetwork);
}

// What came in place of the video, when the call itself ended normally.
std::string InPlaceOfTheVideo(const DownloadAttempt& a) {
    if (a.emptyAnswer)
        return EmptyAnswer(a, a.answer);
    // Ended at the maximum on a redirect (a 2xx with "Location" is one too).
    if (a.requests >= a.redirectMaximum)
        return Loop(a, a.answer);
    return NoVideo(a, a.answerCode, a.answer);
}

// The proxy's troubles, each naming the proxy rather than the site.
constexpr const char* kCheckProxy =
    "Vérifiez les réglages de proxy de votre bureau, ou les variables http_proxy et "
    "https_proxy, ou demandez-les à l'administrateur de votre réseau.";

std::string ProxyUnreachable(const EIdProxyUnreachable& e) {
    const Reason* known = nullptr;
    int error = 0;
    try {
        std::rethrow_exception(e.Cause);
    } catch (const std::exception& cause) {
        known = Find(kReachReasons, cause);
        if (const auto* socket = dynamic_cast<const EIdSocketError*>(&cause)) {
            error = socket->LastError;
            if (known == nullptr)
                known = Find(kSocketReasons, error);
        }
    } catch (...) {
    }
    const std::string why =
        known != nullptr ? text::French(known->why)
                         : text::French("la connexion a échoué (erreur du système n°\u00a0{}).",
                                        {std::to_string(error)});
    return text::French("Impossible de joindre le serveur mandataire (proxy) {} : ", {e.Proxy}) +
           why + kNewLine + text::French(kCheckProxy);
}

std::string ProxyText(const DownloadAttempt& a, const EIdProxyError& e) {
    if (Is<EIdProxyLookupTimeout>(e))
        return text::French("La configuration automatique du proxy (fichier PAC ou recherche "
                            "WPAD) ne répond pas : Vorlane ne sait pas par où passer pour "
                            "joindre le serveur {}.\r\n",
                            {Quoted(a.host)}) +
               text::French("Vérifiez l'adresse de configuration automatique dans les réglages "
                            "de proxy de votre bureau, ou les variables http_proxy et "
                            "https_proxy, ou demandez-la à l'administrateur de votre réseau.");
    if (const auto* unreachable = dynamic_cast<const EIdProxyUnreachable*>(&e))
        return ProxyUnreachable(*unreachable);
    if (const auto* auth = dynamic_cast<const EIdProxyAuthentication*>(&e))
        return auth->CredentialsSent
                   ? text::French("Le serveur mandataire (proxy) {} a refusé le nom d'utilisateur "
                                  "ou le mot de passe de son adresse (erreur 407).\r\n",
                                  {e.Proxy}) +
                         text::French("Vérifiez-les, ou demandez-les à l'administrateur de votre "
                                      "réseau.")
                   : text::French("Le serveur mandataire (proxy) {} demande un nom d'utilisateur "
                                  "et un mot de passe (erreur 407).\r\n",
                                  {e.Proxy}) +
                         text::French("Indiquez-les dans l'adresse du proxy "
                                      "(http://nom:mot-de-passe@serveur:port), ou demandez-les à "
                                      "l'administrateur de votre réseau.");
    if (const auto* refused = dynamic_cast<const EIdProxyRefused*>(&e))
        return (refused->ErrorCode > 0
                    ? text::French(
                          "Le serveur mandataire (proxy) {} n'a pas ouvert de connexion "
                          "vers {} (erreur {}).\r\n",
                          {e.Proxy, refused->Destination, std::to_string(refused->ErrorCode)})
                    : text::French("Le serveur mandataire (proxy) {} n'a pas ouvert de connexion "
                                   "vers {} : sa réponse est illisible.\r\n",
                                   {e.Proxy, refused->Destination})) +
               text::French("Le proxy ne laisse peut-être pas passer ce site : demandez à "
                            "l'administrateur de votre réseau, ou réessayez plus tard.");
    if (const auto* other = dynamic_cast<const EIdProxyUnsupported*>(&e))
        return text::French("Le serveur mandataire (proxy) {} est de type « {} », que Vorlane ne "
                            "prend pas en charge : seuls les proxys http le sont.\r\n",
                            {e.Proxy, other->Kind}) +
               text::French("Choisissez un proxy http dans les réglages de votre bureau ou dans "
                            "les variables http_proxy et https_proxy.");
    return text::French("Le serveur mandataire (proxy) {} n'a pas transmis la demande.\r\n",
                        {e.Proxy}) +
           text::French(kCheckProxy);
}

// A failure before any byte of the body.
std::string BeforeTheBody(const DownloadAttempt& a, const std::exception& e) {
    if (const auto* proxy = dynamic_cast<const EIdProxyError*>(&e))
        return ProxyText(a, *proxy);
    if (const auto* name = dynamic_cast<const EIdBadHostName*>(&e))
        return text::French("Le serveur {} renvoie vers un nom de serveur qui n'est pas valable "
                            ":\r\n{}\r\n",
                            {a.host, name->Host}) +
               text::French(kSiteSide);
    if (const auto* create = dynamic_cast<const EFCreateError*>(&e))
        return CannotCreate(a, *create);
    if (const auto* redirect = dynamic_cast<const EIdRedirectWithoutLocation*>(&e))
        return WithoutLocation(a, redirect->ResponseText);
    if (const auto* status = dynamic_cast<const EIdHTTPProtocolException*>(&e))
        return NoVideo(a, status->ErrorCode, status->ResponseText);
    if (Is<EIdInvalidAddress>(e))
        return text::French("Le serveur {} renvoie vers une adresse qui n'est pas valable "
                            ":\r\n{}\r\n",
                            {Quoted(a.host), Quoted(a.destination)}) +
               text::French(kSiteSide);
    if (Is<EIdUnknownProtocol>(e))
        return text::French("Le serveur {} renvoie vers une adresse que Vorlane ne sait pas lire "
                            "(seules les adresses http:// et https:// le sont) :\r\n{}\r\n",
                            {Quoted(a.host), Quoted(a.destination)}) +
               text::French("Vorlane ne peut pas télécharger cette vidéo.");
    if (const auto* coding = dynamic_cast<const EIdUnsupportedTransferCoding*>(&e))
        return UnknownCoding(a, *coding);
    if (const auto* notHttp = dynamic_cast<const EIdNotHttpResponse*>(&e))
        return NotHttp(a, *notHttp);
    if (Is<EIdTlsError>(e))
        return NotSecure(a, e);
    if (Is<EIdSocketError>(e) || Find(kReachReasons, e) != nullptr)
        return Unreachable(a, e);
    if (const char* const* flaw = Find(kAnswerFlaws, e))
        return text::French("Le serveur {} a envoyé une réponse que Vorlane ne sait pas lire : ",
                            {Quoted(a.host)}) +
               text::French(*flaw) + kNewLine + text::French(kServerSide);
    return kUnknownFailure;
}

// The body came whole, but into a file that is no longer at its path.
std::string Vanished(const EFileVanished& e) {
    return text::French("La vidéo a été reçue, mais le fichier a disparu pendant le "
                        "téléchargement :\r\n{}\r\n",
                        {e.Path}) +
           text::French("Son dossier a peut-être été supprimé ou déplacé. Recommencez le "
                        "téléchargement.");
}

} // namespace

std::string FailureMessage(const DownloadAttempt& attempt, const std::exception_ptr& failure) {
    if (attempt.transferred || attempt.cancelled)
        return {};
    if (!attempt.answer.empty())
        return InPlaceOfTheVideo(attempt);
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const EFileVanished& e) {
        return Vanished(e);
    } catch (const std::exception& e) {
        return attempt.bodyBegun ? BrokenOff(attempt, e) : BeforeTheBody(attempt, e);
    } catch (...) {
        return kUnknownFailure;
    }
}

} // namespace vorlane::download
