// SPDX-License-Identifier: GPL-3.0-or-later
// The client against scripted servers on loopback.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <cstddef>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "download/http/body_route.h"
#include "download/http/id_http.h"
#include "download/http/tests/body_stream.h"
#include "download/http/tests/exchanges.h"
#include "download/http/tests/failures.h"
#include "download/http/tests/idle_gaps.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"
#include "download/http/tests/tcp_table.h"
#include "download/http/tests/work_events.h"

using namespace vorlane::http;
using namespace vorlane::test;
using Clock = std::chrono::steady_clock;

namespace {

using Log = std::vector<std::string>;

// The body tests, once on each receive path.
class HttpBody : public ::testing::TestWithParam<StreamKind> {};
// Each TEST_P of HttpBody runs three times, once per StreamKind, and KindName names the runs
// Memory, File and FileCopying.
INSTANTIATE_TEST_SUITE_P(Paths, HttpBody, kEveryStreamKind, KindName);

TEST(HttpClient, RequestFormatByteForByte) {
    ScriptServer server;
    server.AddConnection({{Send(Ok(""))}, {Send(Ok("x"))}});
    TIdHTTP http;
    // The fragment after # is not sent; the expected target ends at the query.
    http.Head(server.Url("/get_video?video_id=QjA5faZF1A8#fragment"));
    EXPECT_EQ(http.Response.ResponseCode, 200);
    EXPECT_EQ(http.Response.ResponseText, "HTTP/1.1 200 OK");
    MemoryStream out;
    // The backslashes go out as slashes and the blank as %20.
    http.Get(server.Url("\\dir\\a b.flv"), out);
    EXPECT_EQ(out.Data(), "x");
    // Received has one entry per connection. A single entry holding the HEAD's request followed by
    // the GET's shows the two went on one kept connection.
    ASSERT_EQ(server.Received().size(), 1u);
    EXPECT_EQ(server.Received()[0],
              ExpectedRequest("HEAD", "/get_video?video_id=QjA5faZF1A8", server.HostPort()) +
                  ExpectedRequest("GET", "/dir/a%20b.flv", server.HostPort()));
}

TEST(HttpClient, CookiesSentAndRefused) {
    ScriptServer server;
    std::string setting = Response(
        "HTTP/1.1 200 OK",
        {"Set-Cookie: good=1; path=/", "Set-Cookie: bad=2; domain=evil.example",
         "Set-cookie2: v2=3; Version=1; Path=/", "Set-Cookie: sec=4; secure", "Content-Length: 0"});
    server.AddConnection({{Send(setting)}, {Send(Ok(""))}});
    TIdHTTP http;
    http.Head(server.Url("/a"));
    http.Head(server.Url("/b"));
    ASSERT_TRUE(server.WaitForRequests(2));
    // Of the four cookies only good=1 and v2=3 come back, whatever the case of the header name.
    // The one for another domain and the secure one, asked over plain http, are left out.
    EXPECT_EQ(server.Requests()[1],
              ExpectedRequest("HEAD", "/b", server.HostPort(), "good=1; v2=3"));

    // Another host gets none of them.
    ScriptServer other("127.0.0.2");
    other.AddConnection({{Send(Ok(""))}});
    http.Head(other.Url("/"));
    ASSERT_TRUE(other.WaitForRequests(1));
    EXPECT_EQ(other.Requests()[0], ExpectedRequest("HEAD", "/", other.HostPort()));

    // With cookies off, nothing is stored or sent.
    TIdHTTP plain;
    plain.AllowCookies = false;
    // Requests counts across the server's connections, so the second client's two requests are its
    // third and fourth.
    server.AddConnection({{Send(setting)}, {Send(Ok(""))}});
    plain.Head(server.Url("/a"));
    plain.Head(server.Url("/b"));
    ASSERT_TRUE(server.WaitForRequests(4));
    EXPECT_EQ(server.Requests()[3], ExpectedRequest("HEAD", "/b", server.HostPort()));
}

TEST(HttpClient, ConnectionReuseAndReopen) {
    ScriptServer a, b;
    // The close on /2 sends /3 to the second connection. /4 goes to b, and the client drops a's
    // connection. /5 gets the third connection, which the server closes after answering, and /6
    // the fourth.
    a.AddConnection({{Send(Ok(""))}, {Send(Ok("", {"Connection: close"}))}});
    a.AddConnection({{Send(Ok(""))}});
    a.AddConnection({{Send(Ok("z")), Close()}});
    a.AddConnection({{Send(Ok(""))}});
    b.AddConnection({{Send(Ok(""))}});
    TIdHTTP http;
    MemoryStream out;
    http.Head(a.Url("/1"));
    http.Get(a.Url("/2"), out); // same connection; the response says close
    EXPECT_EQ(a.ConnectionCount(), 1u);
    http.Head(a.Url("/3")); // a new one
    http.Head(b.Url("/4")); // another port: the first is closed
    ASSERT_TRUE(b.WaitForRequests(1));
    http.Get(a.Url("/5"), out); // back: the server closes after it
    // Polls every 10 ms for up to about 5 s until a socket to a's port is in close-wait. That way
    // the server's close has reached the client before /6 is asked, and the test does not race it.
    for (int i = 0; i < 500 && SocketsTo(a.Port(), kCloseWait) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(SocketsTo(a.Port(), kCloseWait), 1) << "the server's close has not come";
    http.Head(a.Url("/6")); // closed by the server: a new one
    ASSERT_TRUE(a.WaitForRequests(5));
    EXPECT_EQ(a.ConnectionCount(), 4u);
    EXPECT_EQ(b.ConnectionCount(), 1u);
    auto received = a.Received();
    EXPECT_EQ(received[0], ExpectedRequest("HEAD", "/1", a.HostPort()) +
                               ExpectedRequest("GET", "/2", a.HostPort()));
    EXPECT_EQ(received[1], ExpectedRequest("HEAD", "/3", a.HostPort()));
    EXPECT_EQ(received[3], ExpectedRequest("HEAD", "/6", a.HostPort()));
}

// What the kernel tells of a kept connection that the server ends as the
// request goes out, a close or a reset, leads to the same request once more
// on a new connection.
TEST(HttpClient, KeptConnectionEndedByTheServerIsAskedAgain) {
    for (const Action& end : {Close(), Reset()}) {
        SCOPED_TRACE(end.kind == Action::Kind::Close ? "closed" : "reset");
        ScriptServer server;
        // The second exchange on the first connection ends it in place of an answer. The GET for
        // /2 is lost and must go again on the second connection.
        server.AddConnection({{Send(Ok(""))}, {end}});
        server.AddConnection({{Send(Ok("b"))}});
        TIdHTTP http;
        MemoryStream out;
        http.Head(server.Url("/1"));
        ASSERT_NO_THROW(http.Get(server.Url("/2"), out));
        EXPECT_EQ(out.Data(), "b");
        EXPECT_EQ(server.ConnectionCount(), 2u);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), 3u);
        // The three requests are the HEAD, the lost GET and its repeat, and the repeat has the
        // same bytes.
        EXPECT_EQ(requests[1], requests[2]);
    }
}

// One framing: the scripted answer, the body the stream must hold at the end, and the expected
// report log.
struct FramingCase {
    const char* name;
    std::vector<Action> answer;
    std::string body;
    Log events;
};

TEST_P(HttpBody, BodyFramings) {
    const std::string chunked = Response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}) +
                                "4 ;ignored\r\nabcd\r\n3\r\nefg\r\n1\r\nh\r\n0\r\n\r\n";
    // begin carries the Content-Length, or 0 where the length is not known, as for chunked and
    // until close. The chunk extension is skipped, and chunks of 4, 3 and 1 report 4, 7 and 8.
    const FramingCase cases[] = {
        {"length", {Send(Ok("hello"))}, "hello", {"begin 5", "work 5", "end"}},
        {"chunked in one piece",
         {Send(chunked)},
         "abcdefgh",
         {"begin 0", "work 4", "work 7", "work 8", "end"}},
        // Pauses long enough for a loaded client to take each piece on its own.
        {"chunked in pieces",
         {Send(Response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"})), Pause(200),
          Send("4\r\nab"), Pause(200), Send("cd\r\n3\r\nefg\r\n"), Pause(200), Send("0\r\n\r\n")},
         "abcdefg",
         {"begin 0", "work 2", "work 4", "work 7", "end"}},
        {"until close",
         {Send(Response("HTTP/1.1 200 OK", {}, "all of it")), Close()},
         "all of it",
         {"begin 0", "work 9", "end"}},
        {"length 0", {Send(Ok(""))}, "", {}},
        {"204", {Send(Response("HTTP/1.1 204 No Content"))}, "", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        server.AddConnection({c.answer});
        TIdHTTP http;
        WorkEvents events;
        events.Attach(http);
        BodyStream out(GetParam());
        // Stale bytes, then a rewind: the stream is cut at the body's end, so even the empty
        // bodies leave nothing of them.
        out.Write("stale bytes", 11);
        out.SetPosition(0);
        http.Get(server.Url("/v"), out);
        EXPECT_EQ(out.Data(), c.body);
        // The empty bodies report nothing at all. idleAfterEnd checks that OnIdle never ran after
        // OnWorkEnd.
        EXPECT_EQ(events.log, c.events);
        EXPECT_FALSE(events.idleAfterEnd);
    }
}

TEST_P(HttpBody, BlocksAndReports) {
    // length is 3 * 32768 + 1000 + 5 = 99309. After the first 1000-byte piece, reports come every
    // 32768 bytes (33768, 66536, 99304), then 99309 for the last 5.
    const std::size_t k = 1000, length = 3 * 32768 + k + 5;
    const std::string body = Body(length);
    const std::string head =
        Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(length)});
    // The head and a first piece together, the rest in odd pieces.
    const std::vector<Action> answer = InPieces(head, body, k);

    ScriptServer server;
    server.AddConnection({answer});
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    BodyStream out(GetParam());
    http.Get(server.Url("/v"), out);
    EXPECT_EQ(out.Data(), body);
    if (GetParam() == StreamKind::File) {
        // Every block after the first goes through the pipe, those that wait
        // there together in one move.
        EXPECT_EQ(out.writes - out.piped, 1);
        EXPECT_GE(out.piped, 1);
        EXPECT_LE(out.piped, 4);
    } else {
        // The copying kinds write once per report: the 1000-byte piece, three whole blocks and the
        // last 5 bytes.
        EXPECT_EQ(out.writes, 5);
        EXPECT_EQ(out.piped, 0);
    }
    EXPECT_EQ(events.log, (Log{"begin " + std::to_string(length), "work 1000", "work 33768",
                               "work 66536", "work 99304", "work 99309", "end"}));

    // Until close: the last short block is written without a report.
    std::vector<Action> closing = InPieces(Response("HTTP/1.1 200 OK"), body, k);
    closing.push_back(Close());
    server.AddConnection({closing});
    TIdHTTP http2;
    WorkEvents events2;
    events2.Attach(http2);
    BodyStream out2(GetParam());
    http2.Get(server.Url("/v"), out2);
    EXPECT_EQ(out2.Data(), body);
    // begin is 0 because no length is known. The last 5 bytes are in the data but get no work
    // report of their own.
    EXPECT_EQ(events2.log,
              (Log{"begin 0", "work 1000", "work 33768", "work 66536", "work 99304", "end"}));
}

TEST_P(HttpBody, ShortBodyFailsAndKeepsEveryByteThatCame) {
    const std::string body = Body(50000);
    ScriptServer server;
    // The head on its own, so that the first block is counted from the body's start.
    server.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 100000"})),
                           Pause(300), Send(body), Close()}});
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    TBodyEnd atEnd = TBodyEnd::beNone;
    std::int64_t countAtEnd = -1;
    // Replaces the OnWorkEnd that Attach set. It logs end itself and reads BodyEnd and BodyCount
    // while the work ends.
    http.OnWorkEnd = [&](TIdHTTP& sender, TWorkMode) {
        events.log.push_back("end");
        atEnd = sender.Response.BodyEnd;
        countAtEnd = sender.Response.BodyCount;
    };
    BodyStream out(GetParam());
    out.Write("0123456789", 10); // a longer stream is cut at the end of the body
    out.SetPosition(2);
    try {
        http.Get(server.Url("/v"), out);
        ADD_FAILURE() << "a short body must fail";
    } catch (const EIdClosedBeforeEnd& e) {
        // The failure carries 50000 written of 100000 expected, and its message shows both
        // numbers.
        EXPECT_EQ(e.Written, 50000);
        EXPECT_EQ(e.Expected, 100000);
        EXPECT_NE(std::string(e.what()).find("50000 of 100000"), std::string::npos) << e.what();
    }
    // The unfinished block goes in too, counted.
    EXPECT_EQ(out.Data(), "01" + body);
    // One whole block of 32768 is reported. Then the 17232 bytes left are written and counted, at
    // 50000, before end.
    EXPECT_EQ(events.log, (Log{"begin 100000", "work 32768", "work 50000", "end"}));
    EXPECT_EQ(atEnd, TBodyEnd::beFailed);
    EXPECT_EQ(countAtEnd, 50000);
}

// A block that waits a second goes on unfinished: after a silence, and
// while bytes trickle in; the count is what has come.
TEST_P(HttpBody, SlowLinkShowsItsCountEverySecond) {
    const std::string body = Body(5000);
    ScriptServer server;
    // The first 500 bytes are followed by 2.5 s of silence. The 500 must be reported during that
    // wait, before the remaining 4500 come.
    server.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 5000"})), Pause(50),
                           Send(body.substr(0, 500)), Pause(2500), Send(body.substr(500))}});
    // The second response sends its 2500 bytes as a slow trickle over about 2.5 s.
    server.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 2500"})), Pause(50),
                           Trickle(body.substr(0, 2500), 100, 100)}});
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    BodyStream out(GetParam());
    http.Get(server.Url("/silent"), out);
    EXPECT_EQ(out.Data(), body);
    EXPECT_EQ(events.log, (Log{"begin 5000", "work 500", "work 5000", "end"}));

    events.log.clear();
    BodyStream slow(GetParam());
    http.Get(server.Url("/trickle"), slow);
    EXPECT_EQ(slow.Data(), body.substr(0, 2500));
    // 2.5 s of trickle: counts on the way, each one more than the last.
    ASSERT_GE(events.log.size(), 5u) << ::testing::PrintToString(events.log);
    EXPECT_EQ(events.log.front(), "begin 2500");
    EXPECT_EQ(events.log[events.log.size() - 2], "work 2500");
    // Skips begin and end. substr(5) drops "work ", and each count must exceed the one before it.
    std::int64_t last = 0;
    for (std::size_t i = 1; i + 1 < events.log.size(); ++i) {
        const std::int64_t count = std::stoll(events.log[i].substr(5));
        EXPECT_GT(count, last);
        last = count;
    }
}

TEST(HttpClient, NestedGetFromThe303Hook) {
    ScriptServer site, files;
    // The Location names the files server as localhost, so the inner request's Host is localhost
    // with that port.
    site.AddConnection({{Send(
        Response("HTTP/1.1 303 See Other",
                 {"Location: http://localhost:" + std::to_string(files.Port()) + "/f/v.flv?sig=1",
                  "Content-Length: 0"}))}});
    const std::string body = Body(40000);
    files.AddConnection({{Send(Ok(body))}});

    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    MemoryStream file;
    bool idleAfterInner = false;
    std::string innerResponse, afterInner;
    http.OnRedirect = [&](TIdHTTP& sender, std::string& dest, int& num, bool& handled,
                          THTTPMethod& method) {
        EXPECT_EQ(num, 1);
        EXPECT_EQ(method, THTTPMethod::hmHead);
        EXPECT_TRUE(handled);
        if (sender.Response.ResponseText.find("303") == std::string::npos)
            return;
        // Inside the hook the same client runs a whole GET, with its own end and idle handlers
        // replacing those set by Attach.
        sender.OnWorkEnd = [&](TIdHTTP&, TWorkMode) { events.ended = true; };
        sender.OnIdle = [&] { idleAfterInner |= events.ended; };
        sender.Get(dest, file);
        innerResponse = sender.Response.ResponseText;
        // Setting handled to false after the nested GET keeps the outer HEAD from following, so it
        // fails with the 303.
        handled = false;
    };
    try {
        http.Head(site.Url("/get_video?video_id=QjA5faZF1A8"));
        ADD_FAILURE() << "Head should fail";
    } catch (const EIdHTTPProtocolException& e) {
        EXPECT_EQ(e.ErrorCode, 303);
        EXPECT_EQ(e.ResponseText, "HTTP/1.1 303 See Other");
        // The 303 carried no body, so ErrorMessage is empty.
        EXPECT_EQ(e.ErrorMessage, "");
    }
    EXPECT_EQ(innerResponse, "HTTP/1.1 200 OK");
    // Once the nested GET is over, the client's Response is the outer 303 again.
    EXPECT_EQ(http.Response.ResponseText, "HTTP/1.1 303 See Other");
    EXPECT_EQ(file.Data(), body);
    EXPECT_TRUE(events.ended);
    EXPECT_FALSE(idleAfterInner);
    EXPECT_EQ(site.Requests(), (std::vector<std::string>{ExpectedRequest(
                                   "HEAD", "/get_video?video_id=QjA5faZF1A8", site.HostPort())}));
    EXPECT_EQ(files.Requests(),
              (std::vector<std::string>{ExpectedRequest(
                  "GET", "/f/v.flv?sig=1", "localhost:" + std::to_string(files.Port()))}));
}

TEST(HttpClient, RedirectsFollowedWithTheSameMethod) {
    for (const char* status : {"301 Moved Permanently", "302 Found", "307 Temporary Redirect"}) {
        SCOPED_TRACE(status);
        ScriptServer a, b;
        // A GET redirect's body is discarded; the next request reuses the connection.
        a.AddConnection(
            {{Send(Response(std::string("HTTP/1.1 ") + status,
                            {"Location: /moved/here?x=1", "Content-Length: 6"}, "ignore"))},
             {Send(Response("HTTP/1.1 302 Found",
                            {"Location: " + b.Url("/final"), "Content-Length: 3"}, "abc"))}});
        b.AddConnection({{Send(Ok("the body"))}});
        TIdHTTP http;
        WorkEvents events;
        events.Attach(http);
        std::vector<int> nums;
        http.OnRedirect = [&](TIdHTTP&, std::string&, int& num, bool&, THTTPMethod& m) {
            nums.push_back(num);
            EXPECT_EQ(m, THTTPMethod::hmGet);
        };
        MemoryStream out;
        out.Write("keepXXXX", 8);
        out.SetPosition(4);
        http.Get(a.Url("/start/page?q=0"), out);
        // The stream held keepXXXX at position 4. The bytes before the position stay and the rest
        // is cut, giving "keepthe body".
        EXPECT_EQ(out.Data(), "keepthe body");
        EXPECT_EQ(nums, (std::vector<int>{1, 2}));
        // Only the final body is reported; the redirect bodies are not.
        EXPECT_EQ(events.log, (Log{"begin 8", "work 8", "end"}));
        ASSERT_EQ(a.Received().size(), 1u);
        EXPECT_EQ(a.Received()[0], ExpectedRequest("GET", "/start/page?q=0", a.HostPort()) +
                                       ExpectedRequest("GET", "/moved/here?x=1", a.HostPort()));
        EXPECT_EQ(b.Requests()[0], ExpectedRequest("GET", "/final", b.HostPort()));
    }

    // A HEAD stays a HEAD; a relative path is taken from the request's folder.
    ScriptServer s;
    s.AddConnection(
        {{Send(Response("HTTP/1.1 302 Found", {"Location: next?y=2"}))}, {Send(Ok(""))}});
    TIdHTTP http;
    http.Head(s.Url("/dir/doc?q=1"));
    ASSERT_TRUE(s.WaitForRequests(2));
    // Location next?y=2 resolved against /dir/doc gives /dir/next?y=2, and the method stays HEAD.
    EXPECT_EQ(s.Requests()[1], ExpectedRequest("HEAD", "/dir/next?y=2", s.HostPort()));
}

TEST(HttpClient, FifteenthRedirectIsNotFollowed) {
    ScriptServer server;
    std::vector<Exchange> script;
    // Sixteen redirects are scripted on one connection, each to the next path with a 2-byte body.
    for (int i = 1; i <= 16; ++i)
        script.push_back(
            {Send(Response("HTTP/1.1 302 Found",
                           {"Location: /r" + std::to_string(i), "Content-Length: 2"}, "rr"))});
    server.AddConnection(script);
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    int last = 0;
    http.OnRedirect = [&](TIdHTTP&, std::string&, int& num, bool&, THTTPMethod&) { last = num; };
    MemoryStream out;
    http.Get(server.Url("/r0"), out);
    // /r0 to /r14 are asked, 15 requests in all. The 15th redirect reaches the hook with num 15
    // but is not followed. Get returns without throwing, with no body and no reports.
    EXPECT_EQ(last, 15);
    EXPECT_EQ(server.Requests().size(), 15u);
    EXPECT_EQ(out.Data(), "");
    EXPECT_TRUE(events.log.empty());
}

TEST(HttpClient, HandledFalseAndErrorStatuses) {
    ScriptServer server;
    // Four answers on one connection. With handled false, the 302 is not followed and fails like
    // the error statuses, and a body that came becomes ErrorMessage.
    server.AddConnection(
        {{Send(Response("HTTP/1.1 302 Found", {"Location: /x", "Content-Length: 4"}, "move"))},
         {Send(Response("HTTP/1.1 404 Not Found", {"Content-Length: 9"}, "not found"))},
         {Send(Response("HTTP/1.0 500 Oops", {"Connection: keep-alive", "Content-Length: 3"}))},
         {Send(Response("HTTP/1.1 304 Not Modified"))}});
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    http.OnRedirect = [](TIdHTTP&, std::string&, int&, bool& handled, THTTPMethod&) {
        handled = false;
    };
    struct Case {
        bool get;
        int code;
        const char* text;
        const char* message;
    };
    const Case cases[] = {{true, 302, "HTTP/1.1 302 Found", "move"},
                          {true, 404, "HTTP/1.1 404 Not Found", "not found"},
                          {false, 500, "HTTP/1.0 500 Oops", ""},
                          {false, 304, "HTTP/1.1 304 Not Modified", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        MemoryStream out;
        try {
            if (c.get)
                http.Get(server.Url("/"), out);
            else
                http.Head(server.Url("/"));
            ADD_FAILURE() << "no failure";
        } catch (const EIdHTTPProtocolException& e) {
            EXPECT_EQ(e.ErrorCode, c.code);
            EXPECT_EQ(e.ResponseText, c.text);
            EXPECT_EQ(e.ErrorMessage, c.message);
            EXPECT_EQ(http.Response.ResponseCode, c.code);
        }
        EXPECT_EQ(out.Data(), "");
    }
    EXPECT_TRUE(events.log.empty());
    // No error body is reported as work, and all four answers came over the single connection.
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// A listening socket whose accept queue is full: a connect to it hangs.
struct BlackHole {
    int listener = -1, filler = -1;
    std::uint16_t port = 0;
    // Port 0 lets the kernel pick a free port, read back with getsockname. filler connects and is
    // never accepted, so it fills the queue that listen with 0 allows.
    BlackHole() {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        ::listen(listener, 0);
        socklen_t len = sizeof sa;
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
        filler = ::socket(AF_INET, SOCK_STREAM, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    }
    ~BlackHole() {
        ::close(filler);
        ::close(listener);
    }
};

// Binds port 0 to get a free port, then closes the socket, so nothing listens there and a connect
// is refused.
std::uint16_t ClosedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    socklen_t len = sizeof sa;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    ::close(fd);
    return ntohs(sa.sin_port);
}

TEST(HttpClient, FailureKinds) {
    // Long enough for every peer that answers, however loaded the machine;
    // the two timeout cases set a short limit of their own.
    constexpr int kAnswerLimit = 10000;
    TIdHTTP http;
    http.ReadTimeout = kAnswerLimit;
    http.ConnectTimeout = kAnswerLimit;
    MemoryStream out;

    ExpectFailure<EIdSocketError>(
        [&] { http.Head("http://127.0.0.1:" + std::to_string(ClosedPort()) + "/"); }, "refused");
    // .invalid is a reserved name that never resolves, so the lookup itself fails.
    ExpectFailure<EIdSocketError>([&] { http.Head("http://no-such-host.invalid/"); }, "resolution");
    BlackHole hole;
    // A connect to the full queue hangs, so a 200 ms limit ends it with EIdConnectTimeout; the
    // limit goes back up afterward.
    http.ConnectTimeout = 200;
    ExpectFailure<EIdConnectTimeout>(
        [&] { http.Head("http://127.0.0.1:" + std::to_string(hole.port) + "/"); },
        "connect timeout");
    http.ConnectTimeout = kAnswerLimit;
    ExpectFailure<EIdUnknownProtocol>([&] { http.Get("ftp://127.0.0.1/", out); }, "scheme");

    ScriptServer server;
    auto one = [&](std::vector<Action> answer) { server.AddConnection({answer}); };
    // Silent well past the limit: a late limit still comes before the close.
    one({Pause(2000)});
    // The server stays silent for 2 s, ten times the 200 ms read limit.
    http.ReadTimeout = 200;
    ExpectFailure<EIdReadTimeout>([&] { http.Head(server.Url("/")); }, "read timeout");
    http.ReadTimeout = kAnswerLimit;
    // A reset inside a header line, a close before any byte, and a close after the headers but
    // before the empty line each fail as EIdSocketError.
    one({Send("HTTP/1.1 200 OK\r\nContent-"), Reset()});
    ExpectFailure<EIdSocketError>([&] { http.Head(server.Url("/")); }, "reset");
    one({Close()});
    ExpectFailure<EIdSocketError>([&] { http.Head(server.Url("/")); }, "closed before status");
    one({Send("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"), Close()});
    ExpectFailure<EIdSocketError>([&] { http.Head(server.Url("/")); }, "closed in headers");
    // A status line of more than 16400 bytes passes kMaxLineLength, 16384, before its CR LF comes.
    one({Send("HTTP/1.1 200 " + std::string(16400, 'x') + "\r\n\r\n")});
    ExpectFailure<EIdMaxLineLengthExceeded>([&] { http.Head(server.Url("/")); }, "long line");

    // Closed inside a chunked body: the end is still reported, then the failure.
    WorkEvents events;
    events.Attach(http);
    // Chunks of 3 and 5 are announced, but only "de" of the second arrives before the close. abc
    // and de are written and counted, as 3 and then 5.
    one({Send(Response("HTTP/1.1 200 OK", {"Transfer-Encoding: chunked"}, "3\r\nabc\r\n5\r\n")),
         Pause(20), Send("de"), Close()});
    ExpectFailure<EIdClosedBeforeEnd>([&] { http.Get(server.Url("/"), out); }, "chunked cut");
    EXPECT_EQ(events.log, (Log{"begin 0", "work 3", "work 5", "end"}));
    EXPECT_EQ(out.Data(), "abcde");

    // A redirect whose head was cut is still reported and followed.
    one({Send("HTTP/1.1 302 Found\r\nLocation: /there\r\n"), Close()});
    // The cut 302 still leads to its Location, which is answered on the next scripted connection.
    server.AddConnection({{Send(Ok(""))}});
    int redirects = 0;
    http.OnRedirect = [&](TIdHTTP&, std::string&, int&, bool&, THTTPMethod&) { ++redirects; };
    http.Head(server.Url("/"));
    EXPECT_EQ(redirects, 1);

    // A Location with a control byte: it goes out encoded.
    server.AddConnection({{Send(
        Response("HTTP/1.1 302 Found", {"Location: /a\x01X-Injected: 1", "Connection: close"}))}});
    server.AddConnection({{Send(Ok(""))}});
    const std::size_t before = server.Requests().size();
    // Disconnect drops any connection kept from the earlier case, so the request opens the
    // connection scripted with the control byte.
    http.Disconnect();
    http.Head(server.Url("/"));
    ASSERT_EQ(server.Requests().size(), before + 2);
    const std::string followed = server.Requests().back();
    // The control byte goes out as %01 and the blank as %20. The target stays on the request line,
    // and no X-Injected header line is sent.
    EXPECT_EQ(followed.substr(0, followed.find("\r\n")), "HEAD /a%01X-Injected:%201 HTTP/1.1");
    EXPECT_EQ(followed.find("\r\nX-Injected"), std::string::npos);
    // A bare CR, which some readers take as a line end, fails the response.
    server.AddConnection({{Send(Response("HTTP/1.1 302 Found", {"Location: /a\rX-Injected: 1"}))}});
    http.Disconnect();
    ExpectFailure<EIdMalformedResponse>([&] { http.Head(server.Url("/")); }, "bare CR");
    // Only the first request went out, because the response with the bare CR was not followed.
    EXPECT_EQ(server.Requests().size(), before + 3);
}

TEST(HttpClient, LiteralAndNamedHosts) {
    TIdHTTP http;
    // A name goes through the lookup; the hosts file answers for localhost.
    ScriptServer v4;
    v4.AddConnection({{Send(Ok(""))}});
    http.Head("http://localhost:" + std::to_string(v4.Port()) + "/named");
    // The Host header keeps the name, not the address it resolved to.
    EXPECT_EQ(v4.Requests().at(0),
              ExpectedRequest("HEAD", "/named", "localhost:" + std::to_string(v4.Port())));

    // Brackets hold an IPv6 literal only; nothing else in them is looked up.
    ExpectFailure<EIdSocketError>([&] { http.Head("http://[127.0.0.1]/"); }, "IPv4 in brackets");
    ExpectFailure<EIdSocketError>([&] { http.Head("http://[localhost]/"); }, "name in brackets");

    std::unique_ptr<ScriptServer> v6;
    try {
        // ScriptServer throws runtime_error when it cannot listen on ::1, and then the rest is
        // skipped.
        v6 = std::make_unique<ScriptServer>("::1");
    } catch (const std::runtime_error&) {
        GTEST_SKIP() << "no IPv6 loopback here";
    }
    v6->AddConnection({{Send(Ok(""))}});
    http.Head(v6->Url("/six"));
    EXPECT_EQ(v6->Requests().at(0), ExpectedRequest("HEAD", "/six", v6->HostPort()));
    // An IPv6 address is written in brackets before the port.
    EXPECT_EQ(v6->HostPort().substr(0, 6), "[::1]:");
}

TEST_P(HttpBody, SeveralBlocksInOneReceiveKeepTheirBoundsAndTheConnection) {
    // Three and a half blocks arrive at once after the first piece; the
    // reports still come a block at a time, and nothing past the body is
    // taken, so the next request goes on the same connection.
    const std::size_t k = 700, length = k + 3 * 32768 + 16384;
    const std::string body = Body(length);
    const std::string head =
        Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(length)});
    ScriptServer server;
    server.AddConnection(
        {{Send(head + body.substr(0, k)), Pause(300), Send(body.substr(k))}, {Send(Ok("next"))}});
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    BodyStream out(GetParam());
    http.Get(server.Url("/v"), out);
    EXPECT_EQ(out.Data(), body);
    // 700 first, then three steps of 32768 (33468, 66236, 99004), then the half block up to
    // 115388.
    EXPECT_EQ(events.log, (Log{"begin " + std::to_string(length), "work 700", "work 33468",
                               "work 66236", "work 99004", "work 115388", "end"}));
    BodyStream second(GetParam());
    http.Get(server.Url("/w"), second);
    EXPECT_EQ(second.Data(), "next");
    // Only one connection is scripted, so the second body coming back, with two requests counted,
    // shows the connection was reused.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_P(HttpBody, IdleDuringAStallAndNeverAfterTheEnd) {
    ScriptServer server;
    // Longer than the idle gap bound: a loop that waits it out fails.
    server.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 6"}, "abc")),
                           Pause(2500), Send("def")}});
    TIdHTTP http;
    // With ReadTimeout 0, the 2.5 s stall passes without a read timeout.
    http.ReadTimeout = 0;
    std::vector<Clock::time_point> idles;
    bool ended = false, idleAfterEnd = false;
    http.OnIdle = [&] {
        idles.push_back(Clock::now());
        idleAfterEnd |= ended;
    };
    http.OnWorkEnd = [&](TIdHTTP&, TWorkMode) { ended = true; };
    BodyStream out(GetParam());
    auto start = Clock::now();
    http.Get(server.Url("/"), out);
    auto stop = Clock::now();
    EXPECT_EQ(out.Data(), "abcdef");
    EXPECT_TRUE(ended);
    EXPECT_FALSE(idleAfterEnd);
    // The stall is broken up into waits of at most 250 ms.
    ASSERT_GE(idles.size(), 3u);
    EXPECT_LE(LongestIdleGap(start, idles, stop), kIdleGapBound) << "between idle calls";
    // The stall lasted at least 2450 ms: the 2500 ms pause, less 50 ms of slack for timing.
    EXPECT_GE(stop - start, std::chrono::milliseconds(2450));
}

TEST_P(HttpBody, ManySmallPiecesKeepTheBlocks) {
    // Each piece may take a slot of the pipe of its own, so that the pipe can
    // run out of slots before a block is whole; the blocks stay the same.
    const std::size_t length = 2 * 32768 + 300;
    const std::string body = Body(length);
    std::vector<Action> answer = {
        Send(Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(length)})),
        Pause(20)};
    // 100-byte pieces with 1 ms pauses, 659 sends for 65836 bytes.
    for (std::size_t at = 0; at < length; at += 100) {
        answer.push_back(Send(body.substr(at, 100)));
        answer.push_back(Pause(1));
    }
    ScriptServer server;
    server.AddConnection({answer});
    TIdHTTP http;
    WorkEvents events;
    events.Attach(http);
    std::vector<Clock::time_point> reported; // when each "work" came
    // Wraps the OnWork that Attach installed, captured as log, so that it records when each report
    // came before passing it on.
    http.OnWork = [&, log = http.OnWork](TIdHTTP& sender, TWorkMode mode, std::int64_t count) {
        reported.push_back(Clock::now());
        log(sender, mode, count);
    };
    BodyStream out(GetParam());
    http.Get(server.Url("/v"), out);
    EXPECT_EQ(out.Data(), body);
    ASSERT_FALSE(events.log.empty());
    // begin and end come from other hooks, so the log holds two entries more than there were
    // OnWork calls.
    ASSERT_EQ(reported.size() + 2, events.log.size());
    // Every report after the first, but the last, adds whole blocks; a
    // loaded machine may trickle so slowly that a block waits the flush
    // interval and goes on unfinished, as it should.
    for (std::size_t i = 2; i + 2 < events.log.size(); ++i) {
        const std::int64_t added =
            std::stoll(events.log[i].substr(5)) - std::stoll(events.log[i - 1].substr(5));
        // log[i] matches reported[i - 1]. Only a report that came more than 100 ms inside
        // kFlushInterval must add whole blocks: a report at 32868 after one at 100 adds 32768.
        if (reported[i - 1] - reported[i - 2] < kFlushInterval - std::chrono::milliseconds(100)) {
            EXPECT_EQ(added % 32768, 0) << events.log[i];
        }
    }
    EXPECT_EQ(events.log.back(), "end");
    EXPECT_EQ(events.log[events.log.size() - 2], "work " + std::to_string(length));
}

// The kernel refusing splice for this process, from a seccomp filter: into
// a file only (off_out given, as a file system without splice answers), or
// every splice (a kernel without it). Returns false where filters cannot be set.
bool RefuseSplice(bool intoFilesOnly, int error) {
    // seccomp_data holds the arguments as 64-bit values, so off_out, splice's fourth argument,
    // starts three of them past args.
    constexpr std::uint32_t kOffOut = offsetof(seccomp_data, args) + 3 * sizeof(std::uint64_t);
    // SECCOMP_RET_ERRNO makes the call fail with error as its errno, masked to the data bits.
    const std::uint32_t refuse =
        SECCOMP_RET_ERRNO | (static_cast<std::uint32_t>(error) & SECCOMP_RET_DATA);
    // Other architectures and calls other than splice are allowed. On x86-64 off_out is read low
    // word then high word: a non-null one is refused, and a null one is allowed only when
    // intoFilesOnly is set.
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_splice, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        // off_out, low then high word: refused unless it is null.
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOffOut),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 0, 2),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, kOffOut + 4),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, 0, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, intoFilesOnly ? SECCOMP_RET_ALLOW : refuse),
    };
    sock_fprog filter{static_cast<unsigned short>(std::size(program)), program};
    // PR_SET_NO_NEW_PRIVS lets a process without privileges install the filter; if either prctl
    // fails, the result is false.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

TEST(HttpBodyFallback, SpliceRefusedByTheKernelStillWritesTheExactBody) {
    const std::size_t k = 1000, length = 3 * 32768 + k + 5;
    const std::string body = Body(length);
    const Log expected{"begin " + std::to_string(length),
                       "work 1000",
                       "work 33768",
                       "work 66536",
                       "work 99304",
                       "work 99309",
                       "end"};
    const struct {
        const char* name;
        bool intoFilesOnly;
        int error;
    } refusals[] = {
        {"the file system refuses", true, EINVAL},
        {"no splice at all", false, ENOSYS},
    };
    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const std::vector<Action> answer = InPieces(
            Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(length)}), body, k);
        ScriptServer server;
        server.AddConnection({answer});
        // The file and the server are made before fork. The parent can read back what the child
        // wrote, and the server in the parent answers the child over loopback.
        BodyStream file(StreamKind::File);
        int report[2];
        ASSERT_EQ(::pipe(report), 0);
        // The filter cannot be lifted, so the download runs in a child.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::close(report[0]);
            // Exit code 3 tells the parent the filter could not be set; 1 means the Get threw, and
            // 2 that the report was cut short.
            if (!RefuseSplice(refusal.intoFilesOnly, refusal.error))
                ::_exit(3);
            TIdHTTP http;
            WorkEvents events;
            events.Attach(http);
            int code = 0;
            try {
                http.Get(server.Url("/v"), file);
            } catch (...) {
                code = 1;
            }
            // The report gives the piped count, then each log line, one per line.
            std::string text = std::to_string(file.piped) + "\n";
            for (const std::string& line : events.log)
                text += line + "\n";
            // _exit leaves the locals' and the test framework's destructors unrun in the child, so
            // the scratch folder and the server stay for the parent.
            if (::write(report[1], text.data(), text.size()) != static_cast<ssize_t>(text.size()))
                code = 2;
            ::_exit(code);
        }
        ::close(report[1]);
        std::string text;
        char piece[4096];
        // Reads until end of file. It comes once the child exits, because the parent has already
        // closed its own write end.
        for (ssize_t n; (n = ::read(report[0], piece, sizeof piece)) > 0;)
            text.append(piece, static_cast<std::size_t>(n));
        ::close(report[0]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        if (WEXITSTATUS(status) == 3)
            GTEST_SKIP() << "seccomp filters cannot be set here";
        EXPECT_EQ(WEXITSTATUS(status), 0);
        Log lines;
        // Splits the report at its newlines; the first line is the piped count.
        for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos;
             at = end + 1)
            lines.push_back(text.substr(at, end - at));
        ASSERT_FALSE(lines.empty());
        // The first block through the pipe was refused and written another way.
        EXPECT_EQ(lines.front(), refusal.intoFilesOnly ? "1" : "0");
        // Both refusals must give the same reports as working splice, and the exact body.
        EXPECT_EQ(Log(lines.begin() + 1, lines.end()), expected);
        EXPECT_EQ(file.Data(), body);
    }
}

} // namespace
