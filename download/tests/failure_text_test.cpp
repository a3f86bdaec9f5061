// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/failure_text.h"

#include "download/file_stream.h"
#include "download/http/id_http.h"
#include "download/tests/failure_texts.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

namespace vorlane::download {
namespace {

using namespace http;

// The client's own words, which must never reach the user.
const std::string kEnglish = "Max line length exceeded in chunked coding";

// Every kind of failure that the client, the resolver and the file raise,
// before the body and after it had begun: each is told in French, and none
// passes the client's message through.
TEST(FailureMessage, NoKindOfFailureShowsTheClientsOwnMessage) {
    // Checks how FailureMessage turns a captured failure and the attempt's host, path and counts
    // into the French text the user sees. Each kind of exception from the client, the resolver,
    // the proxy layer and the file, and even a thrown non-exception value, is raised, caught into
    // an exception_ptr and passed with a DownloadAttempt. The tests then compare the whole text,
    // or check that the client's English and a proxy password never appear in it. The expected
    // texts come from the shared builders in failure_texts.h.
    const std::vector<std::pair<const char*, std::function<void()>>> failures = {
        {"socket error, closed", [] { throw EIdSocketError(kEnglish, 0); }},
        {"socket error, refused", [] { throw EIdSocketError(kEnglish, ECONNREFUSED); }},
        {"socket error, unlisted errno", [] { throw EIdSocketError(kEnglish, EXDEV); }},
        {"TLS record error", [] { throw EIdSocketError(kEnglish, EPROTO); }},
        {"host not found", [] { throw EIdHostNotFound(kEnglish); }},
        {"connect timeout", [] { throw EIdConnectTimeout(kEnglish); }},
        {"read timeout", [] { throw EIdReadTimeout(kEnglish); }},
        {"line too long", [] { throw EIdMaxLineLengthExceeded(kEnglish); }},
        {"head too large", [] { throw EIdHeadTooLarge(kEnglish); }},
        {"pipe", [] { throw EIdPipeError(kEnglish, EMFILE); }},
        {"malformed", [] { throw EIdMalformedResponse(kEnglish); }},
        {"closed before the end", [] { throw EIdClosedBeforeEnd(5, 10, kEnglish); }},
        {"unknown protocol", [] { throw EIdUnknownProtocol(kEnglish); }},
        {"invalid address", [] { throw EIdInvalidAddress(kEnglish); }},
        {"TLS setup", [] { throw EIdTlsError(kEnglish); }},
        {"TLS untrusted", [] { throw EIdTlsUntrustedCertificate(kEnglish); }},
        {"TLS expired", [] { throw EIdTlsCertificateExpired(kEnglish); }},
        {"TLS other host", [] { throw EIdTlsHostMismatch(kEnglish); }},
        {"TLS handshake", [] { throw EIdTlsHandshakeFailed(kEnglish); }},
        {"status", [] { throw EIdHTTPProtocolException(404, "HTTP/1.1 404 Not Found", kEnglish); }},
        {"redirect without Location",
         [] { throw EIdRedirectWithoutLocation(302, "HTTP/1.1 302 Found"); }},
        {"plain client failure", [] { throw EIdException(kEnglish); }},
        {"not the client's", [] { throw std::runtime_error(kEnglish); }},
        {"not even an exception", [] { throw 42; }},
        {"file not created", [] { throw EFCreateError(kEnglish, ENOENT); }},
        {"file not written", [] { throw EWriteError(kEnglish, ENOSPC); }},
        {"host name without A-label",
         [] {
             // The literal is split so the hex escape stops after its two digits; written as one
             // literal, the following "d" would be read as another hex digit.
             throw EIdBadHostName(kEnglish, "b\xFF"
                                            "d.test");
         }},
        {"proxy refused the connect",
         [] {
             // Proxy failures carry the underlying failure as a nested exception_ptr: here a
             // refused socket, a timeout, or an errno with no listed meaning.
             throw EIdProxyUnreachable(
                 "p:3128", std::make_exception_ptr(EIdSocketError(kEnglish, ECONNREFUSED)));
         }},
        {"proxy timed out",
         [] {
             throw EIdProxyUnreachable("p:3128",
                                       std::make_exception_ptr(EIdConnectTimeout(kEnglish)));
         }},
        {"proxy unlisted errno",
         [] {
             throw EIdProxyUnreachable("p:3128",
                                       std::make_exception_ptr(EIdSocketError(kEnglish, EXDEV)));
         }},
        {"proxy wants credentials", [] { throw EIdProxyAuthentication("p:3128", false); }},
        {"proxy refused credentials", [] { throw EIdProxyAuthentication("p:3128", true); }},
        {"proxy refused the tunnel", [] { throw EIdProxyRefused("p:3128", "v:443", 403); }},
        {"proxy answer unreadable", [] { throw EIdProxyRefused("p:3128", "v:443", -1); }},
        {"proxy of another kind", [] { throw EIdProxyUnsupported("p:1080", "socks5"); }},
        {"proxy configuration silent", [] { throw EIdProxyLookupTimeout(); }},
    };
    // Each failure runs both before the body and after it began, because a begun body is told as a
    // broken-off download with its counts.
    for (const bool bodyBegun : {false, true}) {
        for (const auto& [what, raise] : failures) {
            // The trace names the failure and the phase, so a failing case can be told apart
            // inside the loop.
            SCOPED_TRACE(std::string(what) + (bodyBegun ? ", mid-body" : ", before the body"));
            DownloadAttempt attempt;
            attempt.host = "videos.example";
            attempt.path = "/tmp/clip.flv";
            attempt.bodyBegun = bodyBegun;
            // Raising inside try and catching with current_exception turns any thrown value, even
            // the int, into the exception_ptr that FailureMessage takes.
            std::exception_ptr failure;
            try {
                raise();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::string text = FailureMessage(attempt, failure);
            EXPECT_FALSE(text.empty());
            // No kind may yield an empty text or let kEnglish through.
            EXPECT_EQ(text.find(kEnglish), std::string::npos) << text;
        }
    }
}

// The proxy's failures name the proxy, never the site, and send the user to
// the proxy's settings.
TEST(FailureMessage, ProxyFailuresNameTheProxy) {
    // This closing advice is shared by every failure blamed on the proxy.
    const std::string settings = "Vérifiez les réglages de proxy de votre bureau, ou les variables "
                                 "http_proxy et https_proxy, ou demandez-les à l’administrateur "
                                 "de votre réseau.";
    // The cases cover a timeout, an unknown name and a silent name server behind the proxy, and a
    // tunnel refused with status 403. None of the expected texts mentions site.test, the attempt's
    // host.
    const std::pair<std::exception_ptr, std::string> cases[] = {
        {std::make_exception_ptr(
             EIdProxyUnreachable("p:3128", std::make_exception_ptr(EIdConnectTimeout(kEnglish)))),
         "Impossible de joindre le serveur mandataire (proxy) p:3128" VORLANE_NB
         ": il ne répond pas (délai de connexion dépassé).\r\n" +
             settings},
        {std::make_exception_ptr(
             EIdProxyUnreachable("p:3128", std::make_exception_ptr(EIdHostNotFound(kEnglish)))),
         "Impossible de joindre le serveur mandataire (proxy) p:3128" VORLANE_NB
         ": ce nom de serveur est introuvable.\r\n" +
             settings},
        {std::make_exception_ptr(EIdProxyUnreachable(
             "p:3128", std::make_exception_ptr(EIdNameServerTimeout(kEnglish)))),
         "Impossible de joindre le serveur mandataire (proxy) p:3128" VORLANE_NB
         ": le serveur de noms (DNS) ne répond pas (délai dépassé).\r\n" +
             settings},
        {std::make_exception_ptr(EIdProxyRefused("p:3128", "v.test:443", 403)),
         "Le serveur mandataire (proxy) p:3128 n’a pas ouvert de connexion vers v.test:443 "
         "(erreur 403).\r\nLe proxy ne laisse peut-être pas passer ce site" VORLANE_NB
         ": demandez à l’administrateur de votre réseau, ou réessayez plus tard."},
    };
    for (const auto& [failure, text] : cases) {
        DownloadAttempt attempt;
        attempt.host = "site.test";
        // The texts are compared whole, so no-break spaces, typographic apostrophes and "\r\n"
        // breaks must match exactly.
        EXPECT_EQ(FailureMessage(attempt, failure), text);
    }
}

// A proxy configuration that never answers: no proxy to name, the server
// that could not be reached, and where the configuration is set.
TEST(FailureMessage, SilentProxyConfigurationSaysWhatToCheck) {
    // With no proxy to name, the text names the attempt's host instead and points to the automatic
    // configuration address.
    DownloadAttempt attempt;
    attempt.host = "site.test";
    EXPECT_EQ(FailureMessage(attempt, std::make_exception_ptr(EIdProxyLookupTimeout())),
              "La configuration automatique du proxy (fichier PAC ou recherche WPAD) ne répond "
              "pas" VORLANE_NB ": Vorlane ne sait pas par où passer pour joindre le serveur "
              "site.test.\r\nVérifiez l’adresse de configuration automatique dans les réglages "
              "de proxy de votre bureau, ou les variables http_proxy et https_proxy, ou "
              "demandez-la à l’administrateur de votre réseau.");
}

// Whatever the system answers, with or without a scheme, a box that names
// the proxy never shows its password.
TEST(FailureMessage, NoProxyAnswerShowsItsPassword) {
    // These answers hold credentials in varied shapes: with and without a scheme, unusual schemes,
    // a port and a path.
    const char* answers[] = {
        "socks5://alice:secret@h:1080", "alice:secret@",
        "ftp://alice:secret@h",         "weird+scheme://alice:secret@",
        "https://alice:secret@h:443",   "alice:secret@h:1/x",
    };
    for (const char* answer : answers) {
        SCOPED_TRACE(answer);
        std::exception_ptr failure;
        try {
            // ChooseProxy may accept an answer or throw; either way, the resulting failure goes
            // through FailureMessage.
            const Proxy chosen = ChooseProxy({answer});
            // A usable one is named as failures name it.
            failure = std::make_exception_ptr(EIdProxyAuthentication(chosen.Name(), true));
        } catch (...) {
            failure = std::current_exception();
        }
        DownloadAttempt attempt;
        attempt.host = "site.test";
        const std::string text = FailureMessage(attempt, failure);
        // The text must still be about the proxy, while "secret" must be absent.
        EXPECT_NE(text.find("proxy"), std::string::npos) << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

// A head or a trailer too large as a whole is its own kind of failure, but
// the user reads what a line too long tells.
TEST(FailureMessage, HeadTooLargeIsToldAsALineTooLong) {
    const std::string path = "/tmp/clip.flv";
    for (const bool bodyBegun : {false, true}) {
        SCOPED_TRACE(bodyBegun ? "mid-body" : "before the body");
        DownloadAttempt attempt;
        attempt.host = "videos.example";
        attempt.path = path;
        attempt.bodyBegun = bodyBegun;
        attempt.written = 32768;
        attempt.total = 100000;
        // Before the body, both failures read as an unreadable answer that is too long. Mid-body,
        // they read as a broken-off download of 32768 of 100000 bytes with the long-line reason.
        const std::string expected = bodyBegun
                                         ? test::BrokenOffText(32768, 100000, path, test::kLongLine)
                                         : test::UnreadableText("videos.example", test::kTooLong);
        EXPECT_EQ(FailureMessage(attempt, std::make_exception_ptr(EIdHeadTooLarge(kEnglish))),
                  expected);
        EXPECT_EQ(
            FailureMessage(attempt, std::make_exception_ptr(EIdMaxLineLengthExceeded(kEnglish))),
            expected);
    }
}

} // namespace
} // namespace vorlane::download
