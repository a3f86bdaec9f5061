// SPDX-License-Identifier: GPL-3.0-or-later
// Every text of our own that the program can show, written out whole: the
// download's failure boxes, the encoder's error boxes, the conversion
// window's texts and the two questions. The table is the list of what users
// can read; the design's own texts are not here.

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <exception>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/conversions_form.h"
#include "convert/conversion_session.h"
#include "convert/conversion_text.h"
#include "convert/destination.h"
#include "convert/encoder.h"
#include "convert/failure_cause.h"
#include "convert/program_finder.h"
#include "download/failure_text.h"
#include "download/file_stream.h"
#include "download/http/id_http.h"
#include "download/progress.h"

namespace vorlane {
namespace {

using namespace download;
using namespace http;

// Pins down, character for character, the French messages the download and conversion code build
// for each failure and state, and checks their spacing. Helpers build a DownloadAttempt at one
// stage (before the body, mid-body, or after a finished answer), wrap a thrown exception in an
// exception_ptr and pass both to FailureMessage; conversion rows call the text builders directly.
// EveryBox sets each built text beside its written-out expectation, and two tests walk that one
// table: one compares the texts, the other scans them for typography faults once the quoted pieces
// in kPieces are removed. A third test checks batch notices on its own cases.
#define NB "\u00A0"
// NN is U+202F, the narrow no-break space; the expected texts put it before ; and ? and between
// thousands, while NB (U+00A0) goes before a colon and inside guillemets.
#define NN "\u202F"

// Quoted pieces go in untouched, so the fixtures hold what typography would change.
#define HOST "videos.example"
// Holds a straight apostrophe and a plain space before a colon on purpose: the expected texts show
// it unchanged, and TypographyFault lets it pass only because kPieces lists it.
#define FILE_PATH "/tmp/l'été : vidéos/clip.flv"
// Set only as the attempt's destination in Before; the invalid-address and unknown-protocol rows
// print it on a line of its own, and its " ?" and apostrophe are exempt through kPieces as well.
#define DEST "ftp://videos.example/l'été ?.flv"

// Words that are not ours, exempt from the typographic check; the longer first.
const std::vector<std::string> kPieces = {DEST,
                                          HOST,
                                          FILE_PATH,
                                          std::strerror(EXDEV),
                                          "/src/a b : c.flv",
                                          "/out/a b : c.mpg",
                                          "Error : while opening ; really ?"};

// Every download row goes through FailureMessage here; a null exception_ptr means nothing was
// thrown, so the message must come from the attempt's answer fields alone, which is what Answered
// relies on.
std::string Told(const DownloadAttempt& attempt, const std::exception_ptr& failure) {
    return FailureMessage(attempt, failure);
}

// Builds an attempt that failed before any body byte arrived: host, path and destination are set
// and every other field keeps its default. Any exception type works, since the message is chosen
// from what the exception_ptr holds.
template <class E> std::string Before(const E& e) {
    DownloadAttempt a;
    a.host = HOST;
    a.path = FILE_PATH;
    // The destination shows only in the redirect rows (invalid address, not http), which print it
    // after a colon on its own line.
    a.destination = DEST;
    // make_exception_ptr holds a copy of e, so callers can pass temporaries built in the table.
    return Told(a, std::make_exception_ptr(e));
}

// A body that had begun: 40000 of 100000 bytes (or of an unknown total) in the file.
template <class E> std::string MidBody(const E& e, std::int64_t total = 100000) {
    // Unlike Before, no destination is set; bodyBegun, written and total are what turn the message
    // into the "téléchargement s’est interrompu" form with a byte count.
    DownloadAttempt a;
    a.host = HOST;
    a.path = FILE_PATH;
    a.bodyBegun = true;
    // Shown as "40 000" in the expected text, grouped with the narrow no-break space (see BROKEN).
    a.written = 40000;
    // A total of 0 is the "no total" row: the text then says the total size is unknown instead of
    // "sur 100 000".
    a.total = total;
    return Told(a, std::make_exception_ptr(e));
}

// The call ended normally with this answer in place of the video.
std::string Answered(const std::string& statusLine, int code, int requests = 1,
                     bool empty = false) {
    // No exception here: the attempt itself records a finished call whose answer was not the
    // video.
    DownloadAttempt a;
    a.host = HOST;
    a.answer = statusLine;
    a.answerCode = code;
    // The request count appears only in the redirect loop row, where 15 reads as "après 15
    // requêtes".
    a.requests = requests;
    // Turns a code-200 answer from "une page" into "une réponse vide", and its closing advice from
    // CHECK_ADDRESS to SITE_SIDE.
    a.emptyAnswer = empty;
    return Told(a, nullptr);
}

// A status failure thrown before the body; the exception's own message "English" appears in no
// expected text here, which are built from the code, the status line and the host alone.
std::string Status(int code, const std::string& line) {
    return Before(EIdHTTPProtocolException(code, line, "English"));
}

// Socket failures by errno: Socket(0) is the row where the server closed without answering, and an
// errno with no text of its own, such as EXDEV, gets the numbered "erreur du système" text.
std::string Socket(int error) {
    return Before(EIdSocketError("English", error));
}

// Fixes the source and output paths so every end-of-conversion row quotes the same two names; both
// contain " : " and are listed in kPieces, so the typography check skips them.
std::string ConversionEnd(const convert::ExitStatus& status, const std::string& errors,
                          std::optional<std::uintmax_t> size) {
    return convert::EndText("/src/a b : c.flv", "/out/a b : c.mpg", status, errors, size);
}

// Opening of every file-creation failure, with the path on its own line. The rows show one errno
// reading differently by file type: EACCES alone asks for another folder, EACCES with S_IFREG says
// the file may not be changed, and with a link target it names that target.
#define CREATE "Impossible d’enregistrer la vidéo dans le fichier" NB ":\r\n" FILE_PATH "\r\n"
// Opening of every mid-body failure: written 40000 and total 100000 from MidBody appear as "40
// 000" and "100 000", each grouped by NN, followed by the path on its own line.
#define BROKEN                                                                                     \
    "Le téléchargement s’est interrompu.\r\n40" NN "000 octets sur 100" NN                         \
    "000 ont été enregistrés dans le fichier" NB ":\r\n" FILE_PATH "\r\n"
// Advice to resume under the same name; the expected texts append it after connection-side causes
// (closed, stalled, garbled, cut off, pipe, unknown) but not after EWriteError rows, which end
// with their own disk advice instead.
#define INCOMPLETE                                                                                   \
    "\r\nLe fichier est incomplet" NB ": recommencez le téléchargement sous le même nom pour le " \
    "compléter."
// Ends in NB and ": " so each cause continues it in lower case; a connect timeout reads the same
// whether it arrives as EIdConnectTimeout or as ETIMEDOUT from the socket.
#define UNREACHABLE "Impossible de joindre le serveur " HOST NB ": "
// Opening for answers given in place of the video, whether from Answered or from a status
// exception; the status line itself follows after "Sa réponse" on its own line.
#define NO_VIDEO "Le serveur " HOST " n’a pas fourni la vidéo" NB ": "
// Closing advice where the site is at fault: an empty answer, 304, the 5xx codes, a code of no
// class such as 600, and a redirect without a Location header or to an invalid address.
#define SITE_SIDE "Le problème vient du site" NB ": réessayez plus tard."
// Used where the server sent something unreadable or closed without answering, so the text clears
// the user's own connection.
#define SERVER_SIDE                                                                                \
    "Votre connexion à Internet n’est pas en cause" NB                                             \
    ": le problème vient du serveur. Réessayez plus tard."
// Used where the path between may be at fault too: resets, broken pipes, aborts, a broken
// encrypted connection and answers that are not HTTP.
#define SERVER_OR_NETWORK                                                                          \
    "Le problème vient du serveur ou du réseau entre vous et lui" NB ": réessayez plus tard."
// Plain advice after the numbered system error of an unknown socket errno.
#define CHECK_LINE "Vérifiez votre connexion à Internet, puis recommencez."
// Advice for timeouts, where a dead line and a busy server look alike; the semicolon takes NN and
// the colon the full NB.
#define LINE_OR_BUSY                                                                               \
    "Vérifiez votre connexion à Internet" NN "; si elle fonctionne, le serveur est peut-être "    \
    "surchargé" NB ": réessayez plus tard."
// Shared by six errnos (ENETUNREACH, EHOSTUNREACH, ENETDOWN, EHOSTDOWN, EADDRNOTAVAIL,
// EAFNOSUPPORT), all read as the network not reaching the server.
#define NO_NETWORK "le réseau ne permet pas de l’atteindre.\r\n" CHECK_LINE
// Shared by EMFILE, ENFILE, ENOBUFS, ENOMEM and EAGAIN on a socket; on file creation EMFILE and
// ENFILE get their own "ouvrir un fichier" text, and ENOMEM its memory text.
#define NO_RESOURCES                                                                                  \
    "le système n’a plus de ressources pour ouvrir une connexion.\r\nFermez des programmes, puis " \
    "recommencez."
// Advice when the request itself looks wrong: a page sent with code 200, and 4xx codes without a
// text of their own, such as 400 and 451.
#define CHECK_ADDRESS "Vérifiez l’adresse de la vidéo, puis recommencez."
// Opening of NotStartedText: the encoder path is quoted in guillemets with NB inside them, and the
// cause follows in lower case, its advice on the next line.
#define NOT_STARTED                                                                                \
    "Le programme de conversion «" NB "/opt/ffmpeg" NB "» ne peut pas être lancé" NB ": "
// Opening of a failed conversion; conversion texts break lines with a bare newline where download
// texts use CR LF, and this one ends in a newline so the cause or exit code starts its own line.
#define CONVERSION_FAILED                                                                          \
    "La conversion de «" NB "/src/a b : c.flv" NB "» en «" NB "/out/a b : c.mpg" NB "» a "        \
    "échoué.\n"

// One row of the table: a label, the text the program built and the text the user should read.
struct Box {
    // Streamed into the failure report so a differing row is named; it plays no part in the
    // comparison.
    const char* what;
    // Built when EveryBox runs, so each call to EveryBox calls every text builder again.
    std::string shown;
    // Written out whole from the macros and literals above; any wording change in the builders
    // must be copied here or the first test fails.
    std::string expected;
};

// Returns a fresh table on each call; both table tests call it, so no state passes between them.
// Rows are grouped by source: file creation, broken body, unreachable server, TLS, answers in
// place of the video, encoder start, conversion end and the conversions window.
std::vector<Box> EveryBox() {
    // The C library's own text for EXDEV, embedded by the "other start error" row, so that row
    // follows the platform's wording; kPieces exempts the same string from the typography check.
    // The 18 in the EXDEV rows is that errno's value on Linux.
    const std::string systemError = std::strerror(EXDEV);
    // Worked values from the rows: size 1234567 shows "1 234 567 octets" but size 1 shows "1
    // octet"; ElapsedText of 3725 s shows 1:02:05 (3600 + 120 + 5); IncompleteText with 4.44 and
    // 10 shows "4,4 s" and "10,0 s" with a decimal comma; ConversionsTitle with 425 expects "42 %"
    // in front; BatchSummary(20, 0) says "conversions terminées" while (0, 3) says "échecs de
    // conversion".
    return {
        // The output file cannot be taken.
        {"file in use", Before(EFCreateError("English", EWOULDBLOCK)),
         CREATE "Il est ouvert par un autre programme. Fermez le programme qui l’utilise, ou "
                "choisissez un autre nom."},
        {"no folder", Before(EFCreateError("English", ENOENT)),
         CREATE "Son dossier n’existe pas. Choisissez un dossier existant."},
        {"a file for a folder", Before(EFCreateError("English", ENOTDIR)),
         CREATE "Son dossier n’existe pas. Choisissez un dossier existant."},
        {"a folder's name", Before(EFCreateError("English", EISDIR)),
         CREATE "C’est le nom d’un dossier. Choisissez un nom de fichier."},
        {"read-only folder", Before(EFCreateError("English", EROFS)),
         CREATE "Son dossier est en lecture seule. Choisissez un autre dossier."},
        {"no right to write", Before(EFCreateError("English", EACCES)),
         CREATE "Vous n’avez pas le droit d’écrire à cet endroit. Choisissez un autre dossier."},
        {"not permitted", Before(EFCreateError("English", EPERM)),
         CREATE "Vous n’avez pas le droit d’écrire à cet endroit. Choisissez un autre dossier."},
        {"disk full on create", Before(EFCreateError("English", ENOSPC)),
         CREATE "Le disque est plein. Libérez de la place, puis recommencez."},
        {"quota on create", Before(EFCreateError("English", EDQUOT)),
         CREATE "Votre quota de disque est atteint. Libérez de la place, puis recommencez."},
        {"name too long", Before(EFCreateError("English", ENAMETOOLONG)),
         CREATE "Son nom est trop long. Choisissez un nom plus court."},
        {"path is a link to a file of another user",
         Before(EFCreateError("English", EACCES, S_IFREG, "/home/lea/clip.flv")),
         CREATE "C’est un lien vers le fichier /home/lea/clip.flv, que vous n’avez pas le droit de "
                "modifier. Choisissez un autre nom."},
        {"a file of another user", Before(EFCreateError("English", EACCES, S_IFREG)),
         CREATE "Vous n’avez pas le droit de modifier ce fichier. Choisissez un autre nom."},
        {"a file one may not change", Before(EFCreateError("English", EPERM, S_IFREG)),
         CREATE "Vous n’avez pas le droit de modifier ce fichier. Choisissez un autre nom."},
        {"a named pipe", Before(EFCreateError("English", 0, S_IFIFO)),
         CREATE "C’est un tube nommé (FIFO), pas un fichier" NB ": il ne peut pas garder la "
                "vidéo. Choisissez un autre nom."},
        {"a character device", Before(EFCreateError("English", 0, S_IFCHR)),
         CREATE "C’est un périphérique, pas un fichier" NB ": il ne peut pas garder la vidéo. "
                "Choisissez un autre nom."},
        {"a block device", Before(EFCreateError("English", 0, S_IFBLK)),
         CREATE "C’est un périphérique, pas un fichier" NB ": il ne peut pas garder la vidéo. "
                "Choisissez un autre nom."},
        {"a socket", Before(EFCreateError("English", ENXIO, S_IFSOCK)),
         CREATE "C’est une prise de communication (socket), pas un fichier" NB ": elle ne peut pas "
                "garder la vidéo. Choisissez un autre nom."},
        {"too many links", Before(EFCreateError("English", ELOOP)),
         CREATE "Son chemin passe par trop de liens symboliques, ou par une boucle de liens. "
                "Choisissez un autre nom."},
        {"a running program", Before(EFCreateError("English", ETXTBSY, S_IFREG)),
         CREATE "C’est un programme en cours d’exécution. Choisissez un autre nom."},
        {"no such device", Before(EFCreateError("English", ENXIO)),
         CREATE "Ce n’est pas un fichier" NB ": il ne peut pas garder la vidéo. Choisissez un "
                "autre nom."},
        {"no device", Before(EFCreateError("English", ENODEV)),
         CREATE "Ce n’est pas un fichier" NB ": il ne peut pas garder la vidéo. Choisissez un "
                "autre nom."},
        {"no lock", Before(EFCreateError("English", ENOLCK)),
         CREATE "Le système n’a pas pu le réserver pour Vorlane (c’est peut-être un disque "
                "réseau). Choisissez un dossier de cet ordinateur."},
        {"disk error on create", Before(EFCreateError("English", EIO)),
         CREATE "Le disque a signalé une erreur. Choisissez un autre disque."},
        {"stale network folder", Before(EFCreateError("English", ESTALE)),
         CREATE "Son dossier n’est plus accessible (disque réseau déconnecté" NN
                "?). Choisissez un autre dossier."},
        {"disconnected folder", Before(EFCreateError("English", ENOTCONN)),
         CREATE "Son dossier n’est plus accessible (disque déconnecté" NN
                "?). Choisissez un autre dossier."},
        {"descriptors on create", Before(EFCreateError("English", EMFILE)),
         CREATE "Le système n’a plus de ressources pour ouvrir un fichier. Fermez des programmes, "
                "puis recommencez."},
        {"system descriptors on create", Before(EFCreateError("English", ENFILE)),
         CREATE "Le système n’a plus de ressources pour ouvrir un fichier. Fermez des programmes, "
                "puis recommencez."},
        {"memory on create", Before(EFCreateError("English", ENOMEM)),
         CREATE "Le système manque de mémoire. Fermez des programmes, puis recommencez."},
        {"other create error", Before(EFCreateError("English", EXDEV)),
         CREATE "Le système a signalé l’erreur n°" NB "18. Choisissez un autre nom ou un autre "
                "dossier, puis recommencez."},

        // The body broke off.
        {"closed before the end", MidBody(EIdClosedBeforeEnd(40000, 100000, "English")),
         BROKEN "Le serveur a fermé la connexion avant la fin." INCOMPLETE},
        {"stalled", MidBody(EIdReadTimeout("English")),
         BROKEN "Le serveur a cessé d’envoyer des données." INCOMPLETE},
        {"garbled", MidBody(EIdMalformedResponse("English")),
         BROKEN "Le serveur a envoyé des données mal formées." INCOMPLETE},
        {"line too long in the body", MidBody(EIdMaxLineLengthExceeded("English")),
         BROKEN "Le serveur a envoyé une ligne trop longue dans les données." INCOMPLETE},
        {"cut off", MidBody(EIdSocketError("English", ECONNRESET)),
         BROKEN "La connexion avec le serveur a été coupée." INCOMPLETE},
        {"lost between socket and file", MidBody(EIdPipeError("English", EIO)),
         BROKEN "Le système n’a pas pu faire passer les données jusqu’au fichier." INCOMPLETE},
        {"broke off, unknown why", MidBody(std::runtime_error("English")),
         BROKEN "Il s’est arrêté pour une raison inconnue." INCOMPLETE},
        {"broke off, no total", MidBody(EIdSocketError("English", ECONNRESET), 0),
         "Le téléchargement s’est interrompu.\r\n40" NN "000 octets (taille totale inconnue) ont "
         "été enregistrés dans le fichier" NB ":\r\n" FILE_PATH
         "\r\nLa connexion avec le serveur a été coupée." INCOMPLETE},
        {"disk full", MidBody(EWriteError("English", ENOSPC)),
         BROKEN "Le disque est plein. Libérez de la place, puis recommencez."},
        {"quota", MidBody(EWriteError("English", EDQUOT)),
         BROKEN "Votre quota de disque est atteint. Libérez de la place, puis recommencez."},
        {"file too large", MidBody(EWriteError("English", EFBIG)),
         BROKEN "Le fichier dépasse la taille permise à cet endroit. Choisissez un autre dossier."},
        {"disk error", MidBody(EWriteError("English", EIO)),
         BROKEN "Le disque a signalé une erreur. Choisissez un autre disque."},
        {"read-only disk mid-body", MidBody(EWriteError("English", EROFS)),
         BROKEN "Le disque n’accepte plus d’écriture (il est passé en lecture seule). Choisissez "
                "un autre disque."},
        {"not permitted mid-body", MidBody(EWriteError("English", EPERM)),
         BROKEN "Le système ne permet pas de modifier ce fichier. Choisissez un autre nom."},
        {"no access mid-body", MidBody(EWriteError("English", EACCES)),
         BROKEN "Le système ne permet pas de modifier ce fichier. Choisissez un autre nom."},
        {"running program mid-body", MidBody(EWriteError("English", ETXTBSY)),
         BROKEN "C’est un programme en cours d’exécution. Choisissez un autre nom."},
        {"not writable that way", MidBody(EWriteError("English", EINVAL)),
         BROKEN "Ce fichier n’accepte pas d’écriture (ce n’est peut-être pas un fichier "
                "ordinaire). Choisissez un autre nom."},
        {"disk removed", MidBody(EWriteError("English", ENXIO)),
         BROKEN "Le disque n’est plus accessible (il a peut-être été retiré). Choisissez un autre "
                "disque."},
        {"device gone", MidBody(EWriteError("English", ENODEV)),
         BROKEN "Le disque n’est plus accessible (il a peut-être été retiré). Choisissez un autre "
                "disque."},
        {"stale network file", MidBody(EWriteError("English", ESTALE)),
         BROKEN "Le dossier n’est plus accessible (disque réseau déconnecté" NN
                "?). Choisissez un autre dossier."},
        {"disconnected file", MidBody(EWriteError("English", ENOTCONN)),
         BROKEN "Le dossier n’est plus accessible (disque déconnecté" NN
                "?). Choisissez un autre dossier."},
        {"memory mid-body", MidBody(EWriteError("English", ENOMEM)),
         BROKEN "Le système manque de mémoire. Fermez des programmes, puis recommencez."},
        {"buffers mid-body", MidBody(EWriteError("English", ENOBUFS)),
         BROKEN "Le système manque de mémoire. Fermez des programmes, puis recommencez."},
        {"other write error", MidBody(EWriteError("English", EXDEV)),
         BROKEN "Le système a signalé l’erreur n°" NB "18. Choisissez un autre nom ou un autre "
                "dossier, puis recommencez."},

        // The server cannot be reached.
        {"name not found", Before(EIdHostNotFound("English")),
         UNREACHABLE "ce nom de serveur est introuvable.\r\nVérifiez votre connexion à Internet "
                     "et, si vous en utilisez un, votre serveur mandataire (proxy), puis "
                     "réessayez plus tard."},
        {"name server silent", Before(EIdNameServerTimeout("English")),
         UNREACHABLE "le serveur de noms (DNS) ne répond pas (délai dépassé).\r\nVérifiez votre "
                     "connexion à Internet" NN "; si elle fonctionne, le serveur de noms (DNS) est "
                     "peut-être surchargé" NB ": réessayez plus tard."},
        {"connect timeout", Before(EIdConnectTimeout("English")),
         UNREACHABLE "il ne répond pas (délai de connexion dépassé).\r\n" LINE_OR_BUSY},
        {"connect timed out (errno)", Socket(ETIMEDOUT),
         UNREACHABLE "il ne répond pas (délai de connexion dépassé).\r\n" LINE_OR_BUSY},
        {"no answer in time", Before(EIdReadTimeout("English")),
         UNREACHABLE "il a cessé de répondre.\r\n" LINE_OR_BUSY},
        {"closed without an answer", Socket(0),
         UNREACHABLE "il a fermé la connexion sans répondre.\r\n" SERVER_SIDE},
        {"refused", Socket(ECONNREFUSED),
         UNREACHABLE "il a refusé la connexion.\r\nLe serveur n’accepte pas de connexion pour "
                     "l’instant, ou un pare-feu la bloque. Réessayez plus tard" NN "; si cela "
                     "dure, vérifiez votre pare-feu et, si vous en utilisez un, votre serveur "
                     "mandataire (proxy)."},
        {"reset", Socket(ECONNRESET), UNREACHABLE "il a coupé la connexion.\r\n" SERVER_OR_NETWORK},
        {"broken pipe", Socket(EPIPE),
         UNREACHABLE "il a coupé la connexion.\r\n" SERVER_OR_NETWORK},
        {"aborted", Socket(ECONNABORTED),
         UNREACHABLE "il a coupé la connexion.\r\n" SERVER_OR_NETWORK},
        {"network unreachable", Socket(ENETUNREACH), UNREACHABLE NO_NETWORK},
        {"host unreachable", Socket(EHOSTUNREACH), UNREACHABLE NO_NETWORK},
        {"network down", Socket(ENETDOWN), UNREACHABLE NO_NETWORK},
        {"host down", Socket(EHOSTDOWN), UNREACHABLE NO_NETWORK},
        {"no local address", Socket(EADDRNOTAVAIL), UNREACHABLE NO_NETWORK},
        {"no such family", Socket(EAFNOSUPPORT), UNREACHABLE NO_NETWORK},
        {"encrypted connection broken", Socket(EPROTO),
         UNREACHABLE "la connexion chiffrée a été rompue.\r\n" SERVER_OR_NETWORK},
        {"descriptors", Socket(EMFILE), UNREACHABLE NO_RESOURCES},
        {"system descriptors", Socket(ENFILE), UNREACHABLE NO_RESOURCES},
        {"buffers", Socket(ENOBUFS), UNREACHABLE NO_RESOURCES},
        {"memory", Socket(ENOMEM), UNREACHABLE NO_RESOURCES},
        {"try again", Socket(EAGAIN), UNREACHABLE NO_RESOURCES},
        {"other socket error", Socket(EXDEV),
         UNREACHABLE "la connexion a échoué (erreur du système n°" NB "18).\r\n" CHECK_LINE},

        // An encrypted connection that cannot be trusted.
        {"untrusted certificate", Before(EIdTlsUntrustedCertificate("English")),
         "L’identité du serveur " HOST " ne peut pas être vérifiée" NB ": son certificat ne vient "
         "pas d’une autorité reconnue.\r\nLa vidéo n’a pas été téléchargée."},
        {"expired certificate", Before(EIdTlsCertificateExpired("English")),
         "L’identité du serveur " HOST " ne peut pas être vérifiée" NB ": son certificat a expiré "
         "ou n’est pas encore valable.\r\nLa vidéo n’a pas été téléchargée."},
        {"certificate for another name", Before(EIdTlsHostMismatch("English")),
         "L’identité du serveur " HOST " ne peut pas être vérifiée" NB ": son certificat est "
         "établi pour un autre nom.\r\nLa vidéo n’a pas été téléchargée."},
        {"handshake failed", Before(EIdTlsHandshakeFailed("English")),
         "La connexion chiffrée avec le serveur " HOST " n’a pas pu être établie.\r\nLa vidéo n’a "
         "pas été téléchargée."},
        {"other TLS failure", Before(EIdTlsError("English")),
         "La connexion chiffrée avec le serveur " HOST " n’a pas pu être établie.\r\nLa vidéo n’a "
         "pas été téléchargée."},

        // An answer in place of the video.
        {"a page", Answered("HTTP/1.1 200 OK", 200),
         NO_VIDEO "il a envoyé une page au lieu de la vidéo (code 200).\r\nSa réponse" NB
                  ": HTTP/1.1 200 OK\r\n" CHECK_ADDRESS},
        {"an empty answer", Answered("HTTP/1.1 200 OK", 200, 1, true),
         NO_VIDEO "il a envoyé une réponse vide.\r\nSa réponse" NB
                  ": HTTP/1.1 200 OK\r\n" SITE_SIDE},
        {"a redirect not followed", Answered("HTTP/1.1 304 Not Modified", 304),
         NO_VIDEO "il a répondu par un renvoi que Vorlane ne peut pas suivre (code 304).\r\nSa "
                  "réponse" NB ": HTTP/1.1 304 Not Modified\r\n" SITE_SIDE},
        {"bad request", Status(400, "HTTP/1.1 400 Bad Request"),
         NO_VIDEO "il n’a pas accepté la demande (erreur 400).\r\nSa réponse" NB
                  ": HTTP/1.1 400 Bad Request\r\n" CHECK_ADDRESS},
        {"identification", Status(401, "HTTP/1.1 401 Unauthorized"),
         NO_VIDEO "la vidéo demande une identification (erreur 401).\r\nSa réponse" NB
                  ": HTTP/1.1 401 Unauthorized\r\nVorlane ne sait pas s’identifier" NB
                  ": il ne peut pas télécharger cette vidéo."},
        {"forbidden", Status(403, "HTTP/1.1 403 Forbidden"),
         NO_VIDEO "il refuse de fournir la vidéo (erreur 403).\r\nSa réponse" NB
                  ": HTTP/1.1 403 Forbidden\r\nLa vidéo n’est peut-être pas publique" NB
                  ": vérifiez qu’elle s’ouvre dans votre navigateur."},
        {"not found", Status(404, "HTTP/1.1 404 Not Found"),
         NO_VIDEO "la vidéo n’existe pas à cette adresse (erreur 404).\r\nSa réponse" NB
                  ": HTTP/1.1 404 Not Found\r\nVérifiez l’adresse de la vidéo" NB
                  ": elle a peut-être été retirée."},
        {"gone", Status(410, "HTTP/1.1 410 Gone"),
         NO_VIDEO "la vidéo a été retirée (erreur 410).\r\nSa réponse" NB
                  ": HTTP/1.1 410 Gone\r\nElle ne peut plus être téléchargée."},
        {"too many requests", Status(429, "HTTP/1.1 429 Too Many Requests"),
         NO_VIDEO "il reçoit trop de demandes (erreur 429).\r\nSa réponse" NB
                  ": HTTP/1.1 429 Too Many Requests\r\nAttendez quelques minutes, puis "
                  "recommencez."},
        {"other 4xx", Status(451, "HTTP/1.1 451 Unavailable For Legal Reasons"),
         NO_VIDEO "il n’a pas accepté la demande (erreur 451).\r\nSa réponse" NB
                  ": HTTP/1.1 451 Unavailable For Legal Reasons\r\n" CHECK_ADDRESS},
        {"server error", Status(500, "HTTP/1.1 500 Internal Server Error"),
         NO_VIDEO "il a une panne (erreur 500).\r\nSa réponse" NB
                  ": HTTP/1.1 500 Internal Server Error\r\n" SITE_SIDE},
        {"bad gateway", Status(502, "HTTP/1.1 502 Bad Gateway"),
         NO_VIDEO "il a une panne (erreur 502).\r\nSa réponse" NB
                  ": HTTP/1.1 502 Bad Gateway\r\n" SITE_SIDE},
        {"unavailable", Status(503, "HTTP/1.1 503 Service Unavailable"),
         NO_VIDEO "il est indisponible pour le moment (erreur 503).\r\nSa réponse" NB
                  ": HTTP/1.1 503 Service Unavailable\r\n" SITE_SIDE},
        {"a code of no class", Status(600, "HTTP/1.1 600 Odd"),
         NO_VIDEO "il a envoyé une réponse inattendue (code 600).\r\nSa réponse" NB
                  ": HTTP/1.1 600 Odd\r\n" SITE_SIDE},
        {"redirect loop", Answered("HTTP/1.1 302 Found", 302, 15),
         "Le serveur " HOST " renvoie d’adresse en adresse sans fournir la vidéo" NB
         ": Vorlane s’est arrêté après 15 requêtes.\r\nSa dernière réponse" NB
         ": HTTP/1.1 302 Found\r\nVérifiez que la vidéo s’ouvre dans votre navigateur, puis "
         "réessayez plus tard."},
        {"redirect without Location", Before(EIdRedirectWithoutLocation(302, "HTTP/1.1 302 Found")),
         "Le serveur " HOST " renvoie vers une autre adresse sans dire laquelle (sa réponse n’a "
         "pas d’en-tête «" NB "Location" NB "»).\r\nSa réponse" NB
         ": HTTP/1.1 302 Found\r\n" SITE_SIDE},
        {"invalid address", Before(EIdInvalidAddress("English")),
         "Le serveur " HOST " renvoie vers une adresse qui n’est pas valable" NB ":\r\n" DEST
         "\r\n" SITE_SIDE},
        {"not http", Before(EIdUnknownProtocol("English")),
         "Le serveur " HOST " renvoie vers une adresse que Vorlane ne sait pas lire (seules les "
         "adresses http:// et https:// le sont)" NB ":\r\n" DEST
         "\r\nVorlane ne peut pas télécharger cette vidéo."},
        {"answer too long", Before(EIdMaxLineLengthExceeded("English")),
         "Le serveur " HOST " a envoyé une réponse que Vorlane ne sait pas lire" NB
         ": elle est trop longue.\r\n" SERVER_SIDE},
        {"head too large", Before(EIdHeadTooLarge("English")),
         "Le serveur " HOST " a envoyé une réponse que Vorlane ne sait pas lire" NB
         ": elle est trop longue.\r\n" SERVER_SIDE},
        {"not HTTP", Before(EIdNotHttpResponse("English", "SSH-2.0-OpenSSH_9.2p1\x07")),
         "Le serveur " HOST " a envoyé une réponse que Vorlane ne sait pas lire" NB
         ": ce n’est pas une réponse HTTP.\r\nElle commence par" NB
         ": SSH-2.0-OpenSSH_9.2p1\r\n" SERVER_OR_NETWORK},
        {"not HTTP, nothing readable", Before(EIdNotHttpResponse("English", "\x16\x03")),
         "Le serveur " HOST " a envoyé une réponse que Vorlane ne sait pas lire" NB
         ": ce n’est pas une réponse HTTP.\r\nElle ne commence par aucun texte "
         "lisible.\r\n" SERVER_OR_NETWORK},
        {"a transfer coding not known",
         Before(EIdUnsupportedTransferCoding("English", "gzip, chunked")),
         "Le serveur " HOST " a envoyé la vidéo sous une forme que Vorlane ne sait pas lire (le "
         "codage de transfert «" NB "gzip, chunked" NB "»).\r\n" SERVER_SIDE},
        {"an empty transfer coding", Before(EIdUnsupportedTransferCoding("English", "")),
         "Le serveur " HOST " a envoyé la vidéo sous une forme que Vorlane ne sait pas lire (un "
         "codage de transfert vide).\r\n" SERVER_SIDE},
        {"answer malformed", Before(EIdMalformedResponse("English")),
         "Le serveur " HOST " a envoyé une réponse que Vorlane ne sait pas lire" NB
         ": elle est mal formée.\r\n" SERVER_SIDE},
        {"unknown failure", Before(std::runtime_error("English")),
         "Le téléchargement a échoué pour une raison inconnue."},
        {"broke off label", InterruptedText(40000, 100000),
         "Téléchargement interrompu" NB ": 40000 / 100000"},

        // The encoder cannot be started.
        {"encoder not executable", convert::NotStartedText("/opt/ffmpeg", convert::kNotExecutable),
         NOT_STARTED "ce n’est pas un fichier exécutable.\nDonnez-lui le droit d’exécution (chmod "
                     "+x), ou remplacez-le."},
        {"no execute right", convert::NotStartedText("/opt/ffmpeg", EACCES),
         NOT_STARTED "le fichier n’a pas le droit d’exécution, ou son dossier n’est pas "
                     "accessible.\nDonnez-lui le droit d’exécution (chmod +x) et vérifiez les "
                     "droits de son dossier, ou remplacez-le."},
        {"encoder missing", convert::NotStartedText("/opt/ffmpeg", ENOENT),
         NOT_STARTED "le fichier, ou le programme qui doit le lire, n’existe pas.\nRéinstallez "
                     "ffmpeg, puis recommencez."},
        {"not a program", convert::NotStartedText("/opt/ffmpeg", ENOEXEC),
         NOT_STARTED "ce fichier n’est pas un programme que le système sait exécuter.\nRemplacez-"
                     "le par un ffmpeg fait pour ce système."},
        {"being written", convert::NotStartedText("/opt/ffmpeg", ETXTBSY),
         NOT_STARTED "le fichier est en cours d’écriture par un autre programme.\nAttendez la fin "
                     "de son installation, puis recommencez."},
        {"command line too long", convert::NotStartedText("/opt/ffmpeg", E2BIG),
         NOT_STARTED "la ligne de commande est trop longue.\nChoisissez un fichier à convertir et "
                     "un dossier de destination aux chemins plus courts."},
        {"no memory to start", convert::NotStartedText("/opt/ffmpeg", ENOMEM),
         NOT_STARTED "le système manque de mémoire.\nFermez des programmes, puis recommencez."},
        {"no descriptors to start", convert::NotStartedText("/opt/ffmpeg", EMFILE),
         NOT_STARTED "le système n’a plus de ressources pour lancer un programme.\nFermez des "
                     "programmes, puis recommencez."},
        {"no system descriptors to start", convert::NotStartedText("/opt/ffmpeg", ENFILE),
         NOT_STARTED "le système n’a plus de ressources pour lancer un programme.\nFermez des "
                     "programmes, puis recommencez."},
        {"no more processes", convert::NotStartedText("/opt/ffmpeg", EAGAIN),
         NOT_STARTED "le système ne peut pas lancer de programme de plus pour l’instant.\nAttendez "
                     "la fin d’une conversion en cours, ou fermez des programmes, puis "
                     "recommencez."},
        {"other start error", convert::NotStartedText("/opt/ffmpeg", EXDEV),
         NOT_STARTED "erreur du système n°" NB "18 (" + systemError +
             ").\nRecommencez" NN "; si l’erreur revient, réinstallez ffmpeg."},
        {"no encoder", convert::NotFoundText("/opt/vorlane/", {"/usr/bin/", "/bin/"}),
         "Le programme de conversion «" NB "ffmpeg" NB "» est introuvable.\nVorlane l’a cherché "
         "dans son propre dossier (/opt/vorlane/), puis dans les dossiers où le système cherche "
         "les programmes (PATH)" NB ":\n  /usr/bin/\n  /bin/\nInstallez ffmpeg, ou placez-le dans "
         "le dossier de Vorlane."},
        {"no encoder, no folder", convert::NotFoundText("", {"/usr/bin/"}),
         "Le programme de conversion «" NB "ffmpeg" NB "» est introuvable.\nVorlane l’a cherché "
         "dans les dossiers où le système cherche les programmes (PATH)" NB ":\n  /usr/bin/\n"
         "Installez ffmpeg, ou placez-le dans le dossier de Vorlane."},
        {"no encoder, no PATH", convert::NotFoundText("/opt/vorlane/", {}),
         "Le programme de conversion «" NB "ffmpeg" NB "» est introuvable.\nVorlane l’a cherché "
         "dans son propre dossier (/opt/vorlane/), puis dans les dossiers où le système cherche "
         "les programmes (PATH), mais aucun n’est indiqué.\nInstallez ffmpeg, ou placez-le dans "
         "le dossier de Vorlane."},

        // The conversion's window and questions.
        {"converted", ConversionEnd({.exited = true}, "", 1234567),
         "La conversion est terminée.\nFichier produit" NB ": /out/a b : c.mpg (1" NN "234" NN
         "567 octets)"},
        {"converted, one byte", ConversionEnd({.exited = true}, "", 1),
         "La conversion est terminée.\nFichier produit" NB ": /out/a b : c.mpg (1 octet)"},
        {"converted, size unknown", ConversionEnd({.exited = true}, "", std::nullopt),
         "La conversion est terminée.\nFichier produit" NB ": /out/a b : c.mpg"},
        {"encoder failed",
         ConversionEnd({.exited = true, .code = 1}, "Error : while opening ; really ?", 0),
         CONVERSION_FAILED "ffmpeg s’est terminé avec le code 1.\nMessage de ffmpeg" NB
                           ":\nError : while opening ; really ?"},
        {"encoder failed, with its cause and what is left",
         convert::EndText("/src/a b : c.flv", "/out/a b : c.mpg", {.exited = true, .code = 1},
                          "x: No space left on device", 0,
                          convert::FailureCause("x: No space left on device", {"/s", "x"}),
                          "Aucun fichier n’a été laissé."),
         CONVERSION_FAILED "Le disque de destination est plein. Libérez de la place, puis "
                           "recommencez.\nffmpeg s’est terminé avec le code 1.\nAucun fichier "
                           "n’a été laissé.\nMessage de ffmpeg" NB ":\nx: No space left on device"},
        {"stopped, an old file kept",
         convert::StoppedText("/src/a b : c.flv", "/out/a b : c.mpg", true),
         "La conversion de «" NB "/src/a b : c.flv" NB "» a été arrêtée à votre demande.\nCe qui "
         "avait été converti a été effacé" NN "; le fichier «" NB "/out/a b : c.mpg" NB "» qui "
         "existait est resté tel qu’il était."},
        {"stopped, nothing left",
         convert::StoppedText("/src/a b : c.flv", "/out/a b : c.mpg", false),
         "La conversion de «" NB "/src/a b : c.flv" NB "» a été arrêtée à votre demande.\nCe qui "
         "avait été converti a été effacé" NB ": aucun fichier «" NB "/out/a b : c.mpg" NB "» n’a "
         "été créé."},
        {"short, removed",
         convert::IncompleteText("/out/a b : c.mpg", 4.44, 10, "Aucun fichier n’a été laissé."),
         "ffmpeg s’est terminé sans erreur, mais le fichier produit ne durait que 4,4 s sur les "
         "10,0 s annoncées par le fichier à convertir" NB ": celui-ci est peut-être incomplet.\n"
         "Ce fichier trop court n’a pas pris le nom «" NB "/out/a b : c.mpg" NB "»" NB ": il a été "
         "effacé.\nAucun fichier n’a été laissé."},
        {"short, length unknown", convert::IncompleteText("/out/a b : c.mpg", std::nullopt, 10, ""),
         "ffmpeg s’est terminé sans erreur, mais sans dire la durée du fichier produit" NB ": il "
         "est peut-être incomplet.\nCe fichier trop court n’a pas pris le nom «" NB
         "/out/a b : c.mpg" NB "»" NB ": il a été effacé."},
        {"supervisor killed",
         convert::SupervisorKilledText({.exited = false, .signal = SIGKILL}, "/out/.c.x.part.mpg",
                                       0, ""),
         "Le programme qui surveillait ffmpeg a été tué par le signal SIGKILL" NN "; ffmpeg a été "
         "arrêté avec lui.\nLe fichier commencé («" NB "/out/.c.x.part.mpg" NB "») a été effacé."},
        {"supervisor killed, file stays",
         convert::SupervisorKilledText({.exited = false, .signal = SIGKILL}, "/out/.c.x.part.mpg",
                                       EACCES, ""),
         "Le programme qui surveillait ffmpeg a été tué par le signal SIGKILL" NN "; ffmpeg a été "
         "arrêté avec lui.\nLe fichier commencé («" NB "/out/.c.x.part.mpg" NB "») n’a pas pu "
         "être effacé" NB ": effacez-le vous-même."},
        {"renamed", convert::RenamedNote("/out/clip (2).mpg", "/out/clip.mpg"),
         "Enregistré sous «" NB "clip (2).mpg" NB "»" NB ": «" NB "clip.mpg" NB "» est le nom "
         "d’une autre conversion."},
        {"destination read-only", convert::CannotWriteText("/out/a b : c.mpg", EROFS),
         "Le fichier «" NB "/out/a b : c.mpg" NB "» ne peut pas être écrit. Son dossier est en "
         "lecture seule. Choisissez un autre dossier."},
        {"encoder failed silently", ConversionEnd({.exited = true, .code = 1}, "", 0),
         CONVERSION_FAILED "ffmpeg s’est terminé avec le code 1."},
        {"encoder killed", ConversionEnd({.exited = false, .signal = SIGKILL}, "", std::nullopt),
         CONVERSION_FAILED "ffmpeg a été arrêté par le signal SIGKILL."},
        {"elapsed", convert::ElapsedText(std::chrono::seconds(3725)),
         "Temps écoulé" NB ": 1:02:05"},
        {"time left", convert::TimeLeftText(500, std::chrono::seconds(30)),
         "Temps restant estimé" NB ": 0:30"},
        {"time left unknown", convert::TimeLeftText(std::nullopt, std::chrono::seconds(30)),
         "Temps restant estimé" NB ": inconnu"},
        {"overwrite question", convert::OverwriteQuestion("/out/a b : c.mpg"),
         "Le fichier «" NB "/out/a b : c.mpg" NB "» existe déjà.\nVoulez-vous le remplacer" NN "?"},
        {"stop question", app::StopQuestion("/src/a b : c.flv"),
         "Arrêter la conversion de «" NB "/src/a b : c.flv" NB "»" NN
         "?\nLe fichier écrit jusqu’ici sera effacé."},
        {"stop question, waiting", app::WaitingStopQuestion("/src/a b : c.flv"),
         "Arrêter la conversion de «" NB "/src/a b : c.flv" NB "»" NN
         "?\nElle n’a pas encore commencé."},

        // The conversions' window, its title and the questions around it.
        {"title, nothing yet", app::ConversionsTitle({}, std::nullopt), "Conversions — Vorlane"},
        {"title, at work", app::ConversionsTitle({.running = 2, .waiting = 17}, 425),
         "42" NB "% — Conversions" NB ": 2 en cours, 17 en attente — Vorlane"},
        {"title, all ended", app::ConversionsTitle({.done = 19, .failed = 1}, std::nullopt),
         "Conversions" NB ": 19 terminées, 1 échec — Vorlane"},
        {"title, one each", app::ConversionsTitle({1, 1, 1, 1, 1}, std::nullopt),
         "Conversions" NB ": 1 en cours, 1 en attente, 1 terminée, 1 échec, 1 arrêtée — Vorlane"},
        {"title, stopped", app::ConversionsTitle({.done = 1, .stopped = 2}, std::nullopt),
         "Conversions" NB ": 1 terminée, 2 arrêtées — Vorlane"},
        {"batch, all done", app::BatchSummary(20, 0), "20 conversions terminées"},
        {"batch, one failed", app::BatchSummary(19, 1), "19 terminées, 1 échec"},
        {"batch, several failed", app::BatchSummary(1, 2), "1 terminée, 2 échecs"},
        {"batch, all failed", app::BatchSummary(0, 3), "3 échecs de conversion"},
        {"quit, several waiting", app::QuitQuestion(20, 0),
         "20 conversions attendent encore leur tour.\nSi vous quittez, elles ne seront pas "
         "faites."},
        {"quit, one waiting, some running", app::QuitQuestion(1, 2),
         "1 conversion attend encore son tour.\nSi vous quittez, elle ne sera pas faite. Celles "
         "en cours iront jusqu’au bout de leur fichier."},
    };
}

// EXPECT_EQ rather than ASSERT_EQ, so one run reports every differing text, each tagged with its
// label.
TEST(OurTexts, EveryBoxReadsAsWritten) {
    for (const Box& box : EveryBox())
        EXPECT_EQ(box.shown, box.expected) << box.what;
}

// BatchNoticeOf yields the same summary as BatchSummary plus a file to show; the cases expect a
// file only when every ended conversion sits directly in one folder, failed ones included, and
// none when nothing was done.
TEST(OurTexts, ABatchNamesItsFolderOnlyWhereAllWentToOne) {
    const struct {
        const char* what;
        // Each entry pairs a flag with an output path; the summaries count true as done and false
        // as a failure.
        std::vector<app::EndedConversion> ended;
        // shownFile is empty where no file is offered; in the first case it is the last entry,
        // /v/c.avi, and in the second the single done entry.
        std::string summary, shownFile;
    } cases[] = {
        {"all done, one folder",
         {{true, "/v/a.mpg"}, {true, "/v/b.mpg"}, {true, "/v/c.avi"}},
         "3 conversions terminées",
         "/v/c.avi"},
        {"one failed, one folder",
         {{true, "/v/a.mpg"}, {false, "/v/b.mpg"}},
         "1 terminée, 1 échec",
         "/v/a.mpg"},
        {"two folders", {{true, "/v/a.mpg"}, {true, "/w/a.mpg"}}, "2 conversions terminées", ""},
        {"a folder and its subfolder",
         {{true, "/v/a.mpg"}, {true, "/v/x/a.mpg"}},
         "2 conversions terminées",
         ""},
        {"none done", {{false, "/v/a.mpg"}, {false, "/v/b.mpg"}}, "2 échecs de conversion", ""},
    };
    for (const auto& c : cases) {
        // Built once per case so both checks read the same notice.
        const app::BatchNotice notice = app::BatchNoticeOf(c.ended);
        EXPECT_EQ(notice.summary, c.summary) << c.what;
        EXPECT_EQ(notice.shownFile, c.shownFile) << c.what;
    }
}

// Where the typography of ours is wrong, once the quoted pieces are taken out.
std::string TypographyFault(std::string text) {
    // Each exempt piece is replaced by the byte \x01, which no fault contains, so spaces and
    // apostrophes inside a path or foreign message never count. Longer pieces come first because
    // HOST is inside DEST: replacing HOST first would leave DEST's " ?" and apostrophe behind.
    // Searching again from at works since the one-byte replacement cannot match a piece.
    for (const std::string& piece : kPieces)
        for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at))
            text.replace(at, piece.size(), "\x01");
    // The faults: a plain space before : ; ? !, a straight apostrophe, a plain space inside
    // guillemets, and NB before ; ? !, which must take NN instead; NB before a colon is not
    // listed, so a colon takes the full no-break space.
    for (const char* fault : {" :", " ;", " ?", " !", "'", "« ", " »", NB ";", NB "?", NB "!"})
        if (const std::size_t at = text.find(fault); at != std::string::npos)
            return "\"" + std::string(fault) + "\" in: " + text.substr(at > 20 ? at - 20 : 0, 50);
    // An empty result means no fault, which is what the test compares against.
    return {};
}

TEST(OurTexts, NoPlainSpaceBeforeColonSemicolonOrMarksAndNoStraightApostrophe) {
    // Runs over the built texts rather than the expected ones, so a builder that emits a wrong
    // space is caught on its own output.
    for (const Box& box : EveryBox())
        EXPECT_EQ(TypographyFault(box.shown), "") << box.what;
    // The check itself: an ordinary space of ours is found, one in a piece is not.
    EXPECT_NE(TypographyFault("Sa raison : rien"), "");
    // FILE_PATH holds " :" and an apostrophe yet passes as a listed piece, while NB before the
    // colon is the form our own text must take.
    EXPECT_EQ(TypographyFault("Sa raison" NB ": " FILE_PATH), "");
}

} // namespace
} // namespace vorlane
