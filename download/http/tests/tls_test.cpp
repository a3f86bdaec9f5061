// SPDX-License-Identifier: GPL-3.0-or-later
// The client over https against the scripted server speaking TLS on
// loopback, with certificates that the test makes and trusts itself.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <openssl/ssl.h>
#include <string>
#include <vector>

#include "download/file_stream.h"
#include "download/http/id_http.h"
#include "download/http/tests/body_stream.h"
#include "download/http/tests/exchanges.h"
#include "download/http/tests/failures.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"
#include "download/http/tests/test_ca.h"
#include "download/http/tests/work_events.h"
#include "tests/support/files.h"
#include "tests/support/scratch.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

using Log = std::vector<std::string>;

const TestCa& Ca() {
    return TestCa::Trusted();
}

// "scheme://host:port" of a server, followed by path.
std::string At(const char* scheme, const std::string& host, const ScriptServer& server,
               const std::string& path) {
    return std::string(scheme) + "://" + host + ":" + std::to_string(server.Port()) + path;
}

std::string HostPort(const std::string& host, const ScriptServer& server) {
    return host + ":" + std::to_string(server.Port());
}

class HttpsBody : public ::testing::TestWithParam<StreamKind> {};
INSTANTIATE_TEST_SUITE_P(Paths, HttpsBody, kEveryStreamKind, KindName);

TEST_P(HttpsBody, SameRequestBlocksAndEventsAsPlainAndTheConnectionKept) {
    const std::size_t k = 1000, length = 3 * 32768 + k + 5;
    const std::string body = Body(length);
    const std::vector<Action> answer = InPieces(
        Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(length)}), body, k);
    ScriptServer server(Ca().Files(Certificate::Good));
    server.AddConnection({answer, {Send(Ok("next"))}});

    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    BodyStream out(GetParam());
    http.Get(At("https", "localhost", server, "/v?x=1"), out);
    EXPECT_TRUE(out.Data() == body);
    EXPECT_EQ(events.log, (Log{"begin " + std::to_string(length), "work 1000", "work 33768",
                               "work 66536", "work 99304", "work 99309", "end"}));
    // A block a write, and never through the pipe: the socket holds encrypted bytes.
    EXPECT_EQ(out.writes, 5);
    EXPECT_EQ(out.piped, 0);
    EXPECT_EQ(http.Response.BodyEnd, TBodyEnd::beComplete);
    EXPECT_EQ(http.Response.BodyCount, static_cast<std::int64_t>(length));

    BodyStream second(GetParam());
    http.Get(At("https", "localhost", server, "/w"), second);
    EXPECT_EQ(second.Data(), "next");
    EXPECT_EQ(server.Received(),
              (Log{ExpectedRequest("GET", "/v?x=1", HostPort("localhost", server)) +
                   ExpectedRequest("GET", "/w", HostPort("localhost", server))}));
    EXPECT_EQ(server.Encrypted(), (std::vector<bool>{true}));
    EXPECT_EQ(server.ServerNames(), (Log{"localhost"}));
}

// Only close_notify says that a body framed by the close is whole: a bare
// TCP close may be an attacker cutting it short.
TEST(Https, BodyEndsAndTheCloseWithoutCloseNotify) {
    const std::string body = Body(40000);
    const std::string chunked = Response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) +
                                "4\r\nabcd\r\n3\r\nefg\r\n1\r\nh\r\n0\r\n\r\n";
    struct Case {
        const char* name;
        std::vector<Action> answer;
        std::string stream;
        Log events;
        std::int64_t expected = 0; // of EIdClosedBeforeEnd; 0: no failure
    };
    const Case cases[] = {
        {"length, then a bare close",
         {Send(Ok("hello")), Drop()},
         "hello",
         {"begin 5", "work 5", "end"}},
        {"chunked, then a bare close",
         {Send(chunked), Drop()},
         "abcdefgh",
         {"begin 0", "work 4", "work 7", "work 8", "end"}},
        {"until close_notify",
         {Send(Response("HTTP/1.1 200 OK")), Pause(300), Send(body), Close()},
         body,
         {"begin 0", "work 32768", "end"}},
        // Every byte that came is in the stream, as for a close_notify; only the call fails.
        {"until a bare close",
         {Send(Response("HTTP/1.1 200 OK")), Pause(300), Send(body), Pause(20), Drop()},
         body,
         {"begin 0", "work 32768", "end"},
         -1},
        {"short of its length, then close_notify",
         {Send(Response("HTTP/1.1 200 OK", {"Content-Length: 50000"})), Pause(300), Send(body),
          Pause(20), Close()},
         body,
         {"begin 50000", "work 32768", "work 40000", "end"},
         50000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server(Ca().Files(Certificate::Good));
        server.AddConnection({c.answer});
        TIdHTTP http;
        WorkEvents events;
        events.Attach(http);
        MemoryStream out;
        try {
            http.Get(server.Url("/v"), out);
            EXPECT_EQ(c.expected, 0) << "a body cut short must fail";
            EXPECT_EQ(http.Response.BodyEnd, TBodyEnd::beComplete);
        } catch (const EIdClosedBeforeEnd& e) {
            EXPECT_EQ(e.Expected, c.expected);
            EXPECT_EQ(e.Written, static_cast<std::int64_t>(c.stream.size()));
            EXPECT_EQ(http.Response.BodyEnd, TBodyEnd::beFailed);
        } catch (const std::exception& e) {
            ADD_FAILURE() << "wrong failure: " << e.what();
        }
        EXPECT_EQ(out.Data().size(), c.stream.size());
        EXPECT_TRUE(out.Data() == c.stream);
        EXPECT_EQ(http.Response.BodyCount, static_cast<std::int64_t>(c.stream.size()));
        EXPECT_EQ(events.log, c.events);
    }
}

// The lookup goes out in plain HTTP and its 303 leads to an https address:
// the hook downloads it into the file as the download button does.
TEST(Https, SeeOtherFromPlainHttpToHttpsHandledByTheHook) {
    ScriptServer site;
    ScriptServer files(Ca().Files(Certificate::Good));
    const std::string location = At("https", "localhost", files, "/f/v.flv?sig=1");
    site.AddConnection({{Send(
        Response("HTTP/1.1 303 See Other", {"Location: " + location, "Content-Length: 0"}))}});
    const std::string body = Body(40000);
    files.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 40000"})), Pause(300), Send(body)}});

    ScratchDir scratch("vorlane-https");
    const std::string path = scratch / "v.flv";
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    std::string inner;
    http.OnRedirect = [&](TIdHTTP& sender, std::string& dest, int&, bool& handled, THTTPMethod&) {
        EXPECT_EQ(dest, location);
        vorlane::download::TFileStream file(path);
        sender.Get(dest, file);
        inner = sender.Response.ResponseText;
        handled = false;
    };
    EXPECT_EQ(Check(FAILS_WITH(EIdHTTPProtocolException),
                    [&] { http.Head(site.Url("/get_video?video_id=QjA5faZF1A8")); }),
              "HTTP/1.1 303 See Other");
    EXPECT_EQ(inner, "HTTP/1.1 200 OK");
    EXPECT_TRUE(ReadFile(path) == body);
    EXPECT_EQ(events.log, (Log{"begin 40000", "work 32768", "work 40000", "end"}));
    EXPECT_EQ(site.Requests(),
              (Log{ExpectedRequest("HEAD", "/get_video?video_id=QjA5faZF1A8", site.HostPort())}));
    EXPECT_EQ(files.Requests(),
              (Log{ExpectedRequest("GET", "/f/v.flv?sig=1", HostPort("localhost", files))}));
    EXPECT_EQ(files.ServerNames(), (Log{"localhost"}));
}

// Each certificate that must not be trusted ends the call before a request
// goes out, with a failure of its own; one client goes through them all and
// still works for the good ones.
TEST(Https, CertificatesAreVerifiedBeforeAnyRequest) {
    struct Case {
        const char* name;
        Certificate certificate;
        std::string host;
        Expected expected;
    };
    const Case cases[] = {
        {"unknown authority", Certificate::Stranger, "localhost",
         FAILS_WITH(EIdTlsUntrustedCertificate)},
        {"expired", Certificate::Expired, "localhost", FAILS_WITH(EIdTlsCertificateExpired)},
        {"not yet valid", Certificate::NotYetValid, "localhost",
         FAILS_WITH(EIdTlsCertificateExpired)},
        {"made out for another name", Certificate::OtherName, "localhost",
         FAILS_WITH(EIdTlsHostMismatch)},
        {"made out for another address", Certificate::OtherName, "127.0.0.1",
         FAILS_WITH(EIdTlsHostMismatch)},
        {"good, by name", Certificate::Good, "localhost", {}},
        {"good, by address", Certificate::Good, "127.0.0.1", {}},
    };
    TIdHTTP http;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server(Ca().Files(c.certificate));
        server.AddConnection({{Send(Ok("the video"))}});
        WorkEvents events;
        events.Attach(http);
        MemoryStream out;
        const std::string message =
            Check(c.expected, [&] { http.Get(At("https", c.host, server, "/v"), out); });
        ASSERT_EQ(server.ConnectionCount(), 1u);
        if (c.expected.is != nullptr) {
            EXPECT_NE(message.find(c.host), std::string::npos) << message;
            EXPECT_EQ(out.Data(), "");
            EXPECT_EQ(out.writes, 0);
            EXPECT_TRUE(events.log.empty());
            EXPECT_TRUE(server.Requests().empty());
            EXPECT_EQ(server.Received(), (Log{""}));
            continue;
        }
        EXPECT_EQ(out.Data(), "the video");
        EXPECT_EQ(server.Encrypted(), (std::vector<bool>{true}));
        EXPECT_EQ(server.Requests(), (Log{ExpectedRequest("GET", "/v", HostPort(c.host, server))}));
        // The name goes in the handshake; an address does not.
        EXPECT_EQ(server.ServerNames(), (Log{c.host == "localhost" ? c.host : ""}));
    }
}

// A server that takes the connection and then says nothing: the handshake
// is held by the shorter of the two limits, with the idle callback running.
// The shorter one is long enough for the client's first record to arrive,
// and far from the bound that tells the longer one.
TEST(Https, StalledHandshakeEndsAtTheShorterLimitWithIdleCalls) {
    struct Case {
        const char* name;
        int readTimeout, connectTimeout;
        Expected expected;
    };
    const Case cases[] = {
        {"stall limit", 1500, 20000, FAILS_WITH(EIdReadTimeout)},
        {"connect limit", 20000, 1500, FAILS_WITH(EIdConnectTimeout)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ca();
        ScriptServer silent; // plain: it waits for a request head that never comes
        silent.AddConnection({{Send(Ok(""))}});
        TIdHTTP http;
        http.ReadTimeout = c.readTimeout;
        http.ConnectTimeout = c.connectTimeout;
        http.IdleTimeOut = 100;
        WorkEvents events;
        events.Attach(http);
        const auto start = std::chrono::steady_clock::now();
        Check(c.expected, [&] { http.Head(At("https", "127.0.0.1", silent, "/")); });
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10))
            << "the longer limit ended it";
        EXPECT_GE(events.idles, 3);
        // It was the handshake that waited: its first record had come.
        const Log received = silent.Received();
        ASSERT_EQ(received.size(), 1u);
        ASSERT_FALSE(received[0].empty());
        EXPECT_EQ(received[0][0], '\x16');
    }
}

// An answer whose record comes a few bytes at a time: slower in all than
// the stall limit, but never silent for a tenth of it.
TEST(Https, SlowRecordIsNotAStall) {
    constexpr int kStallLimit = 1500;
    const std::string body = Body(200);
    ScriptServer tls(Ca().Files(Certificate::Good)), plain;
    for (ScriptServer* server : {&tls, &plain}) {
        SCOPED_TRACE(server == &tls ? "https" : "http");
        // 15 pieces and more, 130 ms apart.
        server->AddConnection({{Trickle(Ok(body), 16, 130)}});
        TIdHTTP http;
        http.ReadTimeout = kStallLimit;
        http.IdleTimeOut = 100;
        WorkEvents events;
        events.Attach(http);
        MemoryStream out;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_NO_THROW(
            http.Get(At(server == &tls ? "https" : "http", "127.0.0.1", *server, "/v"), out));
        // Otherwise the answer came too fast to show anything.
        EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kStallLimit));
        EXPECT_EQ(out.Data(), body);
        // One cycle to the whole length (a plain head brings a first piece with it).
        ASSERT_GE(events.log.size(), 3u);
        EXPECT_EQ(events.log.front(), "begin 200");
        EXPECT_EQ(Log(events.log.end() - 2, events.log.end()), (Log{"work 200", "end"}));
    }
}

// The same for the server's part of the handshake.
TEST(Https, SlowHandshakeIsNotAStall) {
    constexpr int kStallLimit = 1500;
    TlsFiles files = Ca().Files(Certificate::Good);
    // Some 20 pieces.
    files.tricklePiece = 64;
    files.trickleMs = 100;
    ScriptServer server(files);
    server.AddConnection({{Send(Ok("body"))}});
    TIdHTTP http;
    http.ReadTimeout = kStallLimit;
    http.IdleTimeOut = 100;
    MemoryStream out;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_NO_THROW(http.Get(server.Url("/v"), out));
    EXPECT_GT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kStallLimit));
    EXPECT_EQ(out.Data(), "body");
    EXPECT_EQ(server.Encrypted(), std::vector<bool>{true});
}

TEST(Https, PeerThatDoesNotSpeakTlsFailsTheHandshake) {
    struct Case {
        const char* name;
        Exchange onAccept;
        int maxVersion = 0;
    };
    const Case cases[] = {
        {"an HTTP server", {Send("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n")}},
        {"closed at once", {Close()}},
        // Once its first record has come: a reset before that is one of the connection.
        {"reset during the handshake", {Pause(1000), Reset()}},
        {"TLS 1.1 at most", {}, TLS1_1_VERSION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<ScriptServer> server;
        if (c.maxVersion != 0) {
            TlsFiles old = Ca().Files(Certificate::Good);
            old.maxVersion = c.maxVersion;
            server = std::make_unique<ScriptServer>(old);
        } else {
            server = std::make_unique<ScriptServer>();
        }
        server->AddConnection({{Send(Ok("never"))}}, c.onAccept);
        TIdHTTP http;
        http.ReadTimeout = 10000;
        MemoryStream out;
        Check(FAILS_WITH(EIdTlsHandshakeFailed),
              [&] { http.Get(At("https", "localhost", *server, "/"), out); });
        EXPECT_EQ(out.Data(), "");
        EXPECT_TRUE(server->Requests().empty());
    }
}

// "Secure" cookies come from https answers only and go back over https
// only, redirects included; a plain answer cannot replace one.
TEST(Https, SecureCookiesStayOnEncryptedConnections) {
    ScriptServer tls(Ca().Files(Certificate::Good));
    ScriptServer plain;
    const std::string secureHost = HostPort("localhost", tls),
                      plainHost = HostPort("localhost", plain);
    tls.AddConnection(
        {{Send(Ok("", {"Set-Cookie: sec=1; Secure; Path=/", "Set-Cookie: both=2; Path=/"}))},
         {Send(Ok(""))}});
    plain.AddConnection(
        {{Send(Ok("", {"Set-Cookie: sec=evil; Path=/", "Set-Cookie: hsec=3; secure; Path=/"}))}});
    tls.AddConnection(
        {{Send(Response("HTTP/1.1 302 Found", {"Location: " + At("http", "localhost", plain, "/e"),
                                               "Content-Length: 0"}))}});
    plain.AddConnection({{Send(Ok("done"))}});

    TIdHTTP http;
    MemoryStream out;
    http.Get(At("https", "localhost", tls, "/a"), out);
    http.Get(At("https", "localhost", tls, "/b"), out);
    http.Get(At("http", "localhost", plain, "/c"), out);
    http.Get(At("https", "localhost", tls, "/d"), out);
    EXPECT_EQ(out.Data(), "done");
    EXPECT_EQ(tls.Requests(), (Log{ExpectedRequest("GET", "/a", secureHost),
                                   ExpectedRequest("GET", "/b", secureHost, "sec=1; both=2"),
                                   ExpectedRequest("GET", "/d", secureHost, "sec=1; both=2")}));
    EXPECT_EQ(plain.Requests(), (Log{ExpectedRequest("GET", "/c", plainHost, "both=2"),
                                     ExpectedRequest("GET", "/e", plainHost, "both=2")}));
}

// One port that takes both schemes: a connection serves one scheme, host
// and port only.
TEST(Https, ConnectionsAreKeptPerSchemeHostAndPort) {
    ScriptServer server(Ca().Files(Certificate::Good));
    server.AddConnection({{Send(Ok("1"))}, {Send(Ok("2"))}});
    server.AddConnection({{Send(Ok("3"))}});
    server.AddConnection({{Send(Ok("4"))}});
    server.AddConnection({{Send(Ok("5"))}});
    TIdHTTP http;
    MemoryStream out;
    for (const std::string& url :
         {At("https", "127.0.0.1", server, "/1"), At("https", "127.0.0.1", server, "/2"),
          At("http", "127.0.0.1", server, "/3"), At("https", "127.0.0.1", server, "/4"),
          At("https", "localhost", server, "/5")})
        http.Get(url, out);
    EXPECT_EQ(out.Data(), "12345");
    const std::string address = HostPort("127.0.0.1", server);
    EXPECT_EQ(server.Received(),
              (Log{ExpectedRequest("GET", "/1", address) + ExpectedRequest("GET", "/2", address),
                   ExpectedRequest("GET", "/3", address), ExpectedRequest("GET", "/4", address),
                   ExpectedRequest("GET", "/5", HostPort("localhost", server))}));
    EXPECT_EQ(server.Encrypted(), (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(server.ServerNames(), (Log{"", "", "", "localhost"}));
}

// An answer that came unasked, in the same write as the last one, ends the
// connection: the next request goes on a new one instead of taking it as
// its answer.
TEST(Https, UnaskedRecordsThatCameWithTheBodyEndTheConnection) {
    const std::string first = Ok("hello");
    ScriptServer server(Ca().Files(Certificate::Good));
    server.AddConnection({{Records(first + Ok("stale"), first.size())}});
    server.AddConnection({{Send(Ok("fresh"))}});
    TIdHTTP http;
    MemoryStream a, b;
    http.Get(server.Url("/a"), a);
    http.Get(server.Url("/b"), b);
    EXPECT_EQ(a.Data(), "hello");
    EXPECT_EQ(b.Data(), "fresh");
    EXPECT_EQ(server.ConnectionCount(), 2u);
}

} // namespace
