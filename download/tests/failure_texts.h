#pragma once

// The texts that the user reads when a download has not worked, written out
// as the tests expect them.

#include <cstdint>
#include <string>

namespace vorlane::test {

inline const std::string kIncomplete =
    "\r\nLe fichier est incomplet : recommencez le téléchargement.";
inline const std::string kDiskFull = "Le disque est plein. Libérez de la place, puis recommencez.";
inline const std::string kCutOff = "La connexion avec le serveur a été coupée." + kIncomplete;
inline const std::string kClosedEarly =
    "Le serveur a fermé la connexion avant la fin." + kIncomplete;
inline const std::string kStalled = "Le serveur a cessé d'envoyer des données." + kIncomplete;
inline const std::string kGarbled = "Le serveur a envoyé des données mal formées." + kIncomplete;
inline const std::string kLongLine =
    "Le serveur a envoyé une ligne trop longue dans les données." + kIncomplete;

inline std::string BrokenOffText(std::int64_t written, std::int64_t total, const std::string& path,
                                 const std::string& reason) {
    return "Le téléchargement s'est interrompu.\r\n" + std::to_string(written) + " octets " +
           (total > 0 ? "sur " + std::to_string(total) : "(taille totale inconnue)") +
           " sont arrivés dans le fichier :\r\n" + path + "\r\n" + reason;
}

inline const std::string kInUse =
    "Il est ouvert par un autre programme. Fermez-le, ou choisissez un autre nom.";
inline const std::string kNoFolder = "Son dossier n'existe pas. Choisissez un dossier existant.";
inline const std::string kIsFolder = "C'est le nom d'un dossier. Choisissez un nom de fichier.";
inline const std::string kReadOnly =
    "Son dossier est en lecture seule. Choisissez un autre dossier.";

inline std::string CannotCreateText(const std::string& path, const std::string& reason) {
    return "Impossible d'enregistrer la vidéo dans le fichier :\r\n" + path + "\r\n" + reason;
}

inline const std::string kUnknownHost = "ce nom de serveur est introuvable.";
inline const std::string kRefused = "il a refusé la connexion.";
inline const std::string kNoAnswer = "il a fermé la connexion sans répondre.";
inline const std::string kHungUp = "il a coupé la connexion.";
inline const std::string kSilent = "il a cessé de répondre.";

inline std::string UnreachableText(const std::string& host, const std::string& reason) {
    return "Impossible de joindre le serveur " + host + " : " + reason +
           "\r\nVérifiez votre connexion à Internet, puis recommencez.";
}

inline const std::string kPageHint =
    "\r\nLe site a répondu par une page au lieu de renvoyer vers la vidéo.";
inline const std::string kNotFoundHint =
    "\r\nVérifiez l'adresse de la vidéo : elle n'existe peut-être plus.";
inline const std::string kServerHint =
    "\r\nLe site a un problème de son côté ; réessayez plus tard.";

inline std::string NoVideoText(const std::string& host, const std::string& statusLine,
                               const std::string& hint) {
    return "Le serveur " + host + " n'a pas donné la vidéo. Il a répondu :\r\n" + statusLine + hint;
}

// The download ended at the maximum of requests, after requests of them.
inline std::string LoopText(const std::string& host, const std::string& statusLine,
                            int requests = 15) {
    return "Le serveur " + host +
           " renvoie d’adresse en adresse sans donner la vidéo\u00a0: Vorlane s’est arrêté "
           "après " +
           std::to_string(requests) + (requests > 1 ? " requêtes" : " requête") +
           ".\r\nSa dernière réponse\u00a0: " + statusLine;
}

inline std::string WithoutLocationText(const std::string& host, const std::string& statusLine) {
    return "Le serveur " + host +
           " renvoie vers une autre adresse sans dire laquelle (sa réponse n’a pas d’en-tête "
           "«\u00a0Location\u00a0»)\u00a0:\r\n" +
           statusLine;
}

inline std::string EmptyAnswerText(const std::string& host, const std::string& statusLine) {
    return "Le serveur " + host + " n’a envoyé aucune vidéo\u00a0: sa réponse «\u00a0" +
           statusLine + "\u00a0» ne contenait rien.";
}

inline std::string InvalidAddressText(const std::string& host, const std::string& destination) {
    return "Le serveur " + host + " renvoie vers une adresse qui n’est pas valable\u00a0:\r\n" +
           destination;
}

inline std::string NotHttpText(const std::string& host, const std::string& destination) {
    return "Le serveur " + host +
           " renvoie vers une adresse que Vorlane ne sait pas lire (seules les adresses http:// "
           "et https:// le sont) :\r\n" +
           destination;
}

inline const std::string kUntrusted = "son certificat ne vient pas d'une autorité reconnue.";
inline const std::string kExpired = "son certificat a expiré ou n'est pas encore valable.";
inline const std::string kOtherName = "son certificat est établi pour un autre nom.";
inline const std::string kNotDownloaded = "\r\nLa vidéo n'a pas été téléchargée.";

inline std::string UnverifiedText(const std::string& host, const std::string& flaw) {
    return "L'identité du serveur " + host + " ne peut pas être vérifiée : " + flaw +
           kNotDownloaded;
}

inline std::string NotEncryptedText(const std::string& host) {
    return "La connexion chiffrée avec le serveur " + host + " n'a pas pu être établie." +
           kNotDownloaded;
}

inline const std::string kTooLong = "elle est trop longue.";
inline const std::string kMalformed = "elle est mal formée.";

inline std::string UnreadableText(const std::string& host, const std::string& flaw) {
    return "Le serveur " + host + " a envoyé une réponse que Vorlane ne sait pas lire : " + flaw;
}

} // namespace vorlane::test
