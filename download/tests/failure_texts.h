// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The texts that the user reads when a download has not worked, written out
// as the tests expect them.

#include <cstdint>
#include <string>

#include "text/typography.h"

namespace vorlane::test {

// No-break spaces: before ":" and inside « », and the narrow one.
#define VORLANE_NB "\u00A0"
// Builds the exact French failure texts that the download tests compare against, as plain
// constants and inline functions. Reasons and advice are kept as separate pieces joined with
// "\r\n" breaks, and the functions fill in the host, status line, path, destination or counts.
// VORLANE_NB and VORLANE_NN are string-literal macros, so they join adjacent literals at compile
// time, while pieces that are already std::string are joined with +.
#define VORLANE_NN "\u202F"

// Begins with a line break so it can follow any reason sentence, as in kCutOff and the other
// mid-body reasons below.
inline const std::string kIncomplete =
    "\r\nLe fichier est incomplet" VORLANE_NB ": recommencez le téléchargement sous le même nom "
    "pour le compléter.";
inline const std::string kDiskFull = "Le disque est plein. Libérez de la place, puis recommencez.";
inline const std::string kCutOff = "La connexion avec le serveur a été coupée." + kIncomplete;
inline const std::string kClosedEarly =
    "Le serveur a fermé la connexion avant la fin." + kIncomplete;
inline const std::string kStalled = "Le serveur a cessé d’envoyer des données." + kIncomplete;
inline const std::string kGarbled = "Le serveur a envoyé des données mal formées." + kIncomplete;
inline const std::string kLongLine =
    "Le serveur a envoyé une ligne trop longue dans les données." + kIncomplete;

// Worked: written 32768 and total 100000 give the two counts as text::Grouped writes them, joined
// by "octets sur". A total of 0 or below swaps in "(taille totale inconnue)". The path sits on its
// own line between the count and the reason.
inline std::string BrokenOffText(std::int64_t written, std::int64_t total, const std::string& path,
                                 const std::string& reason) {
    const std::string count = text::Grouped(static_cast<std::uintmax_t>(written));
    return "Le téléchargement s’est interrompu.\r\n" + count + " octets " +
           (total > 0 ? "sur " + text::Grouped(static_cast<std::uintmax_t>(total))
                      : std::string("(taille totale inconnue)")) +
           " ont été enregistrés dans le fichier" VORLANE_NB ":\r\n" + path + "\r\n" + reason;
}

// These are reasons for CannotCreateText, each a whole sentence about the path shown on the line
// above it.
inline const std::string kInUse = "Il est ouvert par un autre programme. Fermez le programme qui "
                                  "l’utilise, ou choisissez un autre nom.";
inline const std::string kNoFolder = "Son dossier n’existe pas. Choisissez un dossier existant.";
inline const std::string kIsFolder = "C’est le nom d’un dossier. Choisissez un nom de fichier.";
inline const std::string kReadOnly =
    "Son dossier est en lecture seule. Choisissez un autre dossier.";

// The path gets a line of its own between the opening sentence and the reason.
inline std::string CannotCreateText(const std::string& path, const std::string& reason) {
    return "Impossible d’enregistrer la vidéo dans le fichier" VORLANE_NB ":\r\n" + path + "\r\n" +
           reason;
}

// Advice by whose side the trouble is on.
inline const std::string kServerSide = "Votre connexion à Internet n’est pas en cause" VORLANE_NB
                                       ": le problème vient du serveur. Réessayez plus tard.";
// kSiteSide blames the site. kLineOrBusy, used for a server that stopped answering, first sends
// the user to their own connection.
inline const std::string kSiteSide =
    "Le problème vient du site" VORLANE_NB ": réessayez plus tard.";
inline const std::string kLineOrBusy =
    "Vérifiez votre connexion à Internet" VORLANE_NN "; si elle fonctionne, le serveur est "
    "peut-être surchargé" VORLANE_NB ": réessayez plus tard.";

// Why a server could not be reached, with the advice that follows.
inline const std::string kUnknownHost =
    "ce nom de serveur est introuvable.\r\nVérifiez votre connexion à Internet et, si vous en "
    "utilisez un, votre serveur mandataire (proxy), puis réessayez plus tard.";
// Each reason from here on starts in lower case because UnreachableText places it after the host
// and a colon.
inline const std::string kRefused =
    "il a refusé la connexion.\r\nLe serveur n’accepte pas de connexion pour l’instant, ou un "
    "pare-feu la bloque. Réessayez plus tard" VORLANE_NN "; si cela dure, vérifiez votre pare-feu "
    "et, si vous en utilisez un, votre serveur mandataire (proxy).";
// kNoAnswer and kSilent join a short reason to shared advice after a line break.
inline const std::string kNoAnswer = "il a fermé la connexion sans répondre.\r\n" + kServerSide;
inline const std::string kHungUp =
    "il a coupé la connexion.\r\nLe problème vient du serveur ou "
    "du réseau entre vous et lui" VORLANE_NB ": réessayez plus tard.";
inline const std::string kSilent = "il a cessé de répondre.\r\n" + kLineOrBusy;

// VORLANE_NB is a literal, so + joins it to the std::string host; the literals after it then join
// to each other at compile time.
inline std::string UnreachableText(const std::string& host, const std::string& reason) {
    return "Impossible de joindre le serveur " + host + VORLANE_NB ": " + reason;
}

// What a status means, and what to do.
struct Meaning {
    // why follows the colon after the opening sentence; advice closes the text on its own line.
    std::string why, advice;
};
inline const Meaning kPageHint{"il a envoyé une page au lieu de la vidéo (code 200)",
                               "Vérifiez l’adresse de la vidéo, puis recommencez."};
inline const Meaning kNotFoundHint{"la vidéo n’existe pas à cette adresse (erreur 404)",
                                   "Vérifiez l’adresse de la vidéo" VORLANE_NB
                                   ": elle a peut-être été retirée."};
inline const Meaning kServerHint{"il a une panne (erreur 500)", kSiteSide};

// Builds three lines: the host with why, the status line quoted as received, then the advice.
inline std::string NoVideoText(const std::string& host, const std::string& statusLine,
                               const Meaning& meaning) {
    return "Le serveur " + host + " n’a pas fourni la vidéo" VORLANE_NB ": " + meaning.why +
           ".\r\nSa réponse" VORLANE_NB ": " + statusLine + "\r\n" + meaning.advice;
}

// The download ended at the maximum of requests, after requests of them.
inline std::string LoopText(const std::string& host, const std::string& statusLine,
                            int requests = 15) {
    // Counts above 1 take the plural "requêtes": the default 15 gives "15 requêtes", while 1 gives
    // "1 requête".
    return "Le serveur " + host +
           " renvoie d’adresse en adresse sans fournir la vidéo" VORLANE_NB
           ": Vorlane s’est arrêté après " +
           std::to_string(requests) + (requests > 1 ? " requêtes" : " requête") +
           ".\r\nSa dernière réponse" VORLANE_NB ": " + statusLine +
           "\r\nVérifiez que la vidéo s’ouvre dans votre navigateur, puis réessayez plus tard.";
}

inline std::string WithoutLocationText(const std::string& host, const std::string& statusLine) {
    // The « » around Location have no-break spaces inside them.
    return "Le serveur " + host +
           " renvoie vers une autre adresse sans dire laquelle (sa réponse n’a pas d’en-tête "
           "«" VORLANE_NB "Location" VORLANE_NB "»).\r\nSa réponse" VORLANE_NB ": " +
           statusLine + "\r\n" + kSiteSide;
}

inline std::string EmptyAnswerText(const std::string& host, const std::string& statusLine) {
    return "Le serveur " + host +
           " n’a pas fourni la vidéo" VORLANE_NB ": il a envoyé une réponse vide.\r\nSa "
           "réponse" VORLANE_NB ": " +
           statusLine + "\r\n" + kSiteSide;
}

// The destination is quoted on its own line between the opening sentence and the advice.
inline std::string InvalidAddressText(const std::string& host, const std::string& destination) {
    return "Le serveur " + host +
           " renvoie vers une adresse qui n’est pas valable" VORLANE_NB ":\r\n" + destination +
           "\r\n" + kSiteSide;
}

// Unlike its neighbours, this text gives no advice to retry; it only says the video cannot be
// downloaded.
inline std::string NotHttpText(const std::string& host, const std::string& destination) {
    return "Le serveur " + host +
           " renvoie vers une adresse que Vorlane ne sait pas lire (seules les adresses http:// "
           "et https:// le sont)" VORLANE_NB ":\r\n" +
           destination + "\r\nVorlane ne peut pas télécharger cette vidéo.";
}

// What the path names, when no file can be written there.
inline const std::string kFifo = "C’est un tube nommé (FIFO), pas un fichier" VORLANE_NB
                                 ": il ne peut pas garder la vidéo. Choisissez un autre nom.";
// Names the link's target rather than the path the user chose.
inline std::string LinkNotWritable(const std::string& target) {
    return "C’est un lien vers le fichier " + target +
           ", que vous n’avez pas le droit de modifier. Choisissez un autre nom.";
}

inline const std::string kServerOrNetwork =
    "Le problème vient du serveur ou du réseau entre vous et lui" VORLANE_NB
    ": réessayez plus tard.";

// An answer that does not speak HTTP, beginning with start as quoted.
inline std::string NotHttpAnswerText(const std::string& host, const std::string& start) {
    // start is inserted unchanged, so the caller decides how much of the answer shows.
    return "Le serveur " + host +
           " a envoyé une réponse que Vorlane ne sait pas lire" VORLANE_NB
           ": ce n’est pas une réponse HTTP.\r\nElle commence par" VORLANE_NB ": " +
           start + "\r\n" + kServerOrNetwork;
}

// codings sits between « » with no-break spaces, and the blame goes to the server.
inline std::string UnknownCodingText(const std::string& host, const std::string& codings) {
    return "Le serveur " + host +
           " a envoyé la vidéo sous une forme que Vorlane ne sait pas lire (le codage de "
           "transfert «" VORLANE_NB +
           codings + VORLANE_NB "»).\r\n" + kServerSide;
}

// These flaws are for UnverifiedText, each a full sentence after the colon.
inline const std::string kUntrusted = "son certificat ne vient pas d’une autorité reconnue.";
inline const std::string kExpired = "son certificat a expiré ou n’est pas encore valable.";
inline const std::string kOtherName = "son certificat est établi pour un autre nom.";
inline const std::string kNotDownloaded = "\r\nLa vidéo n’a pas été téléchargée.";

// Both TLS texts end with kNotDownloaded, so each says on a last line that the video was not
// downloaded.
inline std::string UnverifiedText(const std::string& host, const std::string& flaw) {
    return "L’identité du serveur " + host + " ne peut pas être vérifiée" VORLANE_NB ": " + flaw +
           kNotDownloaded;
}

inline std::string NotEncryptedText(const std::string& host) {
    return "La connexion chiffrée avec le serveur " + host + " n’a pas pu être établie." +
           kNotDownloaded;
}

// These flaws are for UnreadableText and describe what is wrong with the answer.
inline const std::string kTooLong = "elle est trop longue.";
inline const std::string kMalformed = "elle est mal formée.";

// This text is used before any body arrives; once a body has begun, the same failures are told
// through BrokenOffText instead.
inline std::string UnreadableText(const std::string& host, const std::string& flaw) {
    return "Le serveur " + host +
           " a envoyé une réponse que Vorlane ne sait pas lire" VORLANE_NB ": " + flaw + "\r\n" +
           kServerSide;
}

} // namespace vorlane::test
