// SPDX-License-Identifier: GPL-3.0-or-later
// A body that breaks off is asked for again from where it stopped, against
// a scripted server on loopback; and what a response allows, from heads alone.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "download/http/errors.h"
#include "download/http/id_http.h"
#include "download/http/resume.h"
#include "download/http/tests/body_stream.h"
#include "download/http/tests/failures.h"
#include "download/http/tests/script_server.h"
#include "download/http/tests/work_events.h"
#include "tests/support/body.h"

using namespace vorlane::http;
using namespace vorlane::test;
using Log = std::vector<std::string>;

namespace {

// Total length of every body in these tests: first answers give it as Content-Length, and Partial
// puts it after the slash of Content-Range.
constexpr std::size_t kSize = 100000;

// Same as Response: the status line, then the given header lines.
std::string Head(const std::string& status, const std::vector<std::string>& headers) {
    return Response(status, headers);
}

// A 206 head for the half-open range [from, to); to must exceed from. Content-Range names the last
// byte, to - 1, so Partial(30000, 50000) gives "bytes 30000-49999/100000" with "Content-Length:
// 20000".
std::string Partial(std::size_t from, std::size_t to, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> headers = {"Content-Range: bytes " + std::to_string(from) + "-" +
                                            std::to_string(to - 1) + "/" + std::to_string(kSize),
                                        "Content-Length: " + std::to_string(to - from)};
    // Extra lines such as an ETag follow the range and length.
    headers.insert(headers.end(), extra.begin(), extra.end());
    return Head("HTTP/1.1 206 Partial Content", headers);
}

// The client with short waits, its work events and its tries recorded.
struct Client {
    TIdHTTP http;
    WorkEvents events;
    Log tries;
    Client() {
        // Short enough that a scripted pause or a silent server ends a read in seconds, not
        // minutes.
        http.ReadTimeout = 3000;
        // Five waits of 20 each; the tests expect OnResume to report "of" as the number of
        // entries, so "1/5" to "5/5" here and "1/1" with a single wait.
        http.ResumeWaits = {20, 20, 20, 20, 20};
        // From here on events.log holds the work events as "begin N", "work N" and "end".
        events.Attach(http);
        // Each try is logged as "at/of", so the first of five is "1/5".
        http.OnResume = [this](TIdHTTP&, int at, int of) {
            tries.push_back(std::to_string(at) + "/" + std::to_string(of));
        };
    }
};

// The header lines of a request head after its "User-Agent" line.
std::string LinesAfterAgent(const std::string& request) {
    // Both the client's own header lines and any Range or If-Range it adds come after the
    // User-Agent line, so what is left is "\r\n" for a plain GET and the range lines plus that
    // blank line otherwise.
    const std::size_t at = request.find("User-Agent:");
    return request.substr(request.find("\r\n", at) + 2);
}

// Run once for each stream kind in kEveryStreamKind, named by KindName.
class Resume : public ::testing::TestWithParam<StreamKind> {};
INSTANTIATE_TEST_SUITE_P(Paths, Resume, kEveryStreamKind, KindName);

// Cut at 30 % by a reset and at 70 % by an early close: each try asks for the
// rest with the validator and the bytes go on where they stopped.
TEST_P(Resume, BodyCutTwiceIsWholeInTheEnd) {
    const std::string body = Body(kSize);
    ScriptServer server;
    const std::vector<std::string> allows = {"Accept-Ranges: bytes", "ETag: \"v1\"",
                                             "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT"};
    // The first answer carries the full Content-Length and both validators; the cut comes 30000
    // bytes in, by a reset.
    std::vector<std::string> first = allows;
    first.push_back("Content-Length: " + std::to_string(kSize));
    server.AddConnection({{Send(Head("HTTP/1.1 200 OK", first)), Pause(20),
                           Send(body.substr(0, 30000)), Pause(50), Reset()}});
    // The second gives bytes 30000 to 69999 and closes before the 70000 its Content-Length
    // promised.
    server.AddConnection({{Send(Partial(30000, kSize, {"ETag: \"v1\""})), Pause(20),
                           Send(body.substr(30000, 40000)), Pause(50), Close()}});
    server.AddConnection(
        {{Send(Partial(70000, kSize, {"ETag: \"v1\""})), Pause(20), Send(body.substr(70000))}});
    Client c;
    BodyStream out(GetParam());
    c.http.Get(server.Url("/v.flv"), out);

    EXPECT_TRUE(out.Data() == body) << out.Data().size() << " bytes";
    // Two breaks, two tries; the third connection ends the body without another try.
    EXPECT_EQ(c.tries, (Log{"1/5", "2/5"}));
    EXPECT_EQ(c.http.Response.BodyEnd, TBodyEnd::beComplete);
    EXPECT_EQ(c.http.Response.BodyCount, static_cast<std::int64_t>(kSize));
    // One cycle of work events over the three answers, counting the whole body.
    ASSERT_FALSE(c.events.log.empty());
    // The begin event counts the whole body from the first answer, not the 70000 of a 206.
    EXPECT_EQ(c.events.log.front(), "begin 100000");
    EXPECT_EQ(c.events.log.back(), "end");
    EXPECT_EQ(std::count(c.events.log.begin(), c.events.log.end(), "end"), 1);
    // The last work event before "end" counts all 100000 bytes across the three answers.
    EXPECT_EQ(c.events.log[c.events.log.size() - 2], "work 100000");
    const Log requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // The first request carries no Range: nothing is held yet.
    EXPECT_EQ(LinesAfterAgent(requests[0]), "\r\n");
    // A strong ETag is sent in If-Range ahead of Last-Modified, and the range starts at the bytes
    // already written.
    EXPECT_EQ(LinesAfterAgent(requests[1]), "Range: bytes=30000-\r\nIf-Range: \"v1\"\r\n\r\n");
    EXPECT_EQ(LinesAfterAgent(requests[2]), "Range: bytes=70000-\r\nIf-Range: \"v1\"\r\n\r\n");
    for (const std::string& r : requests)
        EXPECT_EQ(r.rfind("GET /v.flv HTTP/1.1\r\n", 0), 0u) << r;
}

// Ends that are not taken up, and answers that start the file over.
TEST(ResumeCases, WhatTheServerAllowsAndAnswers) {
    const std::string body = Body(kSize);
    // A kSize-byte body cut from a longer one at byte 7; the cases that start over expect it in
    // place of body.
    const std::string changed = Body(kSize + 7).substr(7);
    struct Case {
        const char* what;
        std::vector<std::string> allows;          // headers of the first answer
        std::vector<std::vector<Exchange>> after; // the connections of the tries
        // What the stream holds when the call ends.
        std::string file;
        // The OnResume log expected, one "at/of" entry per try.
        Log tries;
        std::string failure;   // empty: the call returns
        std::string validator; // sent in If-Range by the first try
    };
    // The length line of every 200 answer, the first one included.
    const std::string cutHead = "Content-Length: " + std::to_string(kSize);
    // Cases with no tries expect the 30000 bytes kept and the socket error raised. In "changing
    // twice", the first try brings a new body v2 that itself breaks; the second try answers with
    // v3, and the call fails with the 200 rather than start a third body.
    const Case cases[] = {
        {"no Accept-Ranges", {"ETag: \"v1\""}, {}, body.substr(0, 30000), {}, "EIdSocketError", ""},
        {"no validator",
         {"Accept-Ranges: bytes"},
         {},
         body.substr(0, 30000),
         {},
         "EIdSocketError",
         ""},
        {"Accept-Ranges: none",
         {"Accept-Ranges: none", "ETag: \"v1\""},
         {},
         body.substr(0, 30000),
         {},
         "EIdSocketError",
         ""},
        {"a weak tag alone",
         {"Accept-Ranges: bytes", "ETag: W/\"v1\""},
         {},
         body.substr(0, 30000),
         {},
         "EIdSocketError",
         ""},
        {"a weak tag gives way to Last-Modified",
         {"Accept-Ranges: bytes", "ETag: W/\"v1\"", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT"},
         {{{Send(Partial(30000, kSize,
                         {"ETag: W/\"v1\"", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT"})),
            Send(body.substr(30000))}}},
         body,
         {"1/5"},
         "",
         "Tue, 15 Dec 2026 10:00:00 GMT"},
        {"the video changed: 200 starts over",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Head("HTTP/1.1 200 OK", {cutHead, "ETag: \"v2\""})), Send(changed)}}},
         changed,
         {"1/5"},
         "",
         "\"v1\""},
        {"a 206 of another range starts over with a plain GET",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Partial(0, kSize)), Send(body)}},
          {{Send(Head("HTTP/1.1 200 OK", {cutHead})), Send(body)}}},
         body,
         {"1/5"},
         "",
         "\"v1\""},
        // A server that ignores If-Range: its 206 is of another body, so the
        // file starts over with a plain GET rather than splice the two.
        {"ignored If-Range, a 206 with a new ETag",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Partial(30000, kSize, {"ETag: \"v2\""})), Send(changed.substr(30000))}},
          {{Send(Head("HTTP/1.1 200 OK", {cutHead, "ETag: \"v2\""})), Send(changed)}}},
         changed,
         {"1/5"},
         "",
         "\"v1\""},
        {"ignored If-Range, a 206 with a new Last-Modified",
         {"Accept-Ranges: bytes", "Last-Modified: Tue, 15 Dec 2026 10:00:00 GMT"},
         {{{Send(Partial(30000, kSize, {"Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT"})),
            Send(changed.substr(30000))}},
          {{Send(
                Head("HTTP/1.1 200 OK", {cutHead, "Last-Modified: Wed, 16 Dec 2026 10:00:00 GMT"})),
            Send(changed)}}},
         changed,
         {"1/5"},
         "",
         "Tue, 15 Dec 2026 10:00:00 GMT"},
        {"a 206 without a validator",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Partial(30000, kSize)), Send(changed.substr(30000))}},
          {{Send(Head("HTTP/1.1 200 OK", {cutHead})), Send(body)}}},
         body,
         {"1/5"},
         "",
         "\"v1\""},
        // A 206 that ends before the total is a break, taken up by the next try.
        {"a short 206",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Partial(30000, 50000, {"ETag: \"v1\""})), Send(body.substr(30000, 20000))}},
          {{Send(Partial(50000, kSize, {"ETag: \"v1\""})), Send(body.substr(50000))}}},
         body,
         {"1/5", "2/5"},
         "",
         "\"v1\""},
        {"a 206 that starts past the end of the file",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Partial(40000, kSize, {"ETag: \"v1\""})), Send(body.substr(40000))}},
          {{Send(Head("HTTP/1.1 200 OK", {cutHead, "ETag: \"v1\""})), Send(body)}}},
         body,
         {"1/5"},
         "",
         "\"v1\""},
        {"a 206 of another total",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Head("HTTP/1.1 206 Partial Content",
                      {"ETag: \"v1\"", "Content-Range: bytes 30000-99999/100001",
                       "Content-Length: 70000"})),
            Send(body.substr(30000))}},
          {{Send(Head("HTTP/1.1 200 OK", {cutHead, "ETag: \"v1\""})), Send(body)}}},
         body,
         {"1/5"},
         "",
         "\"v1\""},
        {"a 206 whose length is not its range's",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Head("HTTP/1.1 206 Partial Content",
                      {"ETag: \"v1\"", "Content-Range: bytes 30000-99999/100000",
                       "Content-Length: 80000"})),
            Send(body.substr(30000))}},
          {{Send(Head("HTTP/1.1 200 OK", {cutHead, "ETag: \"v1\""})), Send(body)}}},
         body,
         {"1/5"},
         "",
         "\"v1\""},
        {"a 206 cut before its end is taken up again",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Partial(30000, kSize, {"ETag: \"v1\""})), Send(body.substr(30000, 10000)),
            Close()}},
          {{Send(Partial(40000, kSize, {"ETag: \"v1\""})), Send(body.substr(40000))}}},
         body,
         {"1/5", "2/5"},
         "",
         "\"v1\""},
        {"changing twice is not followed",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Head("HTTP/1.1 200 OK", {cutHead, "Accept-Ranges: bytes", "ETag: \"v2\""})),
            Send(changed.substr(0, 20000)), Reset()}},
          {{Send(Head("HTTP/1.1 200 OK", {cutHead, "ETag: \"v3\""})), Send(body)}}},
         changed.substr(0, 20000),
         {"1/5", "2/5"},
         "EIdHTTPProtocolException 200",
         "\"v1\""},
        {"a refusal ends the tries",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Send(Head("HTTP/1.1 404 Not Found", {"Content-Length: 0"}))}}},
         body.substr(0, 30000),
         {"1/5"},
         "EIdHTTPProtocolException 404",
         "\"v1\""},
        {"every try fails",
         {"Accept-Ranges: bytes", "ETag: \"v1\""},
         {{{Reset()}},
          {{Close()}},
          {{Send(Head("HTTP/1.1 503 Busy", {"Content-Length: 0"}))}},
          {{Send(Partial(30000, kSize, {"ETag: \"v1\""})), Send(body.substr(30000, 5000)),
            Reset()}},
          {{Reset()}}},
         body.substr(0, 35000),
         {"1/5", "2/5", "3/5", "4/5", "5/5"},
         "EIdSocketError",
         "\"v1\""},
    };
    // Each case gets its own server and client, so no tries or requests leak between cases.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer server;
        // The first answer always cuts at 30000 bytes by a reset, whatever the case allows.
        std::vector<std::string> first = c.allows;
        first.push_back(cutHead);
        server.AddConnection({{Send(Head("HTTP/1.1 200 OK", first)), Pause(20),
                               Send(body.substr(0, 30000)), Pause(50), Reset()}});
        // The tries' connections are served in order after the first.
        for (const std::vector<Exchange>& connection : c.after)
            server.AddConnection(connection);
        Client client;
        BodyStream out(StreamKind::File);
        std::string failure = FailureOf([&] { client.http.Get(server.Url("/v.flv"), out); });
        // Socket error texts differ from cut to cut, so only their leading name is compared.
        if (failure.rfind("EIdSocketError", 0) == 0)
            failure = "EIdSocketError";
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(out.Data() == c.file) << out.Data().size() << " bytes";
        EXPECT_EQ(client.tries, c.tries);
        // Exactly one end event, whether the call returns or fails.
        EXPECT_EQ(std::count(client.events.log.begin(), client.events.log.end(), "end"), 1);
        const Log requests = server.Requests();
        // At least the first request plus one per try.
        ASSERT_GE(requests.size(), 1 + c.tries.size());
        // requests[1] is the first try: from 30000, with the case's validator, e.g. the
        // Last-Modified date where the only ETag is weak.
        if (!c.validator.empty()) {
            EXPECT_EQ(LinesAfterAgent(requests[1]),
                      "Range: bytes=30000-\r\nIf-Range: " + c.validator + "\r\n\r\n");
        }
    }
}

// A stream that holds the start of a body from an earlier call: GetRest asks
// for the rest, appends only what joins it, and cuts it only once another
// body begins in its place.
TEST(ResumeCases, GetRestJoinsOnlyTheSameBody) {
    const std::string body = Body(kSize);
    const std::string changed = Body(kSize + 7).substr(7);
    const std::string length = "Content-Length: " + std::to_string(kSize);
    const std::string v1 = "ETag: \"v1\"", v2 = "ETag: \"v2\"";
    struct Case {
        const char* what;
        std::vector<std::vector<Exchange>> connections;
        // What the stream holds when GetRest ends, the 30000 bytes it started with included.
        std::string file;
        std::string failure;   // empty: the call returns
        // Empty where no body begins, as on a refusal.
        std::string validator; // Response.Validator at the body's begin
        std::string begin;     // the first work event
    };
    // In the 416 case the total of 20000 lies before the 30000 bytes held, so a plain GET follows
    // and its 20000 bytes replace them, hence "begin 20000". A refusal or a failed second request
    // leaves the 30000 bytes untouched.
    const Case cases[] = {
        {"the rest joins",
         {{{Send(Partial(30000, kSize, {v1})), Send(body.substr(30000))}}},
         body,
         "",
         "\"v1\"",
         "begin 100000"},
        {"a 200 in its place",
         {{{Send(Head("HTTP/1.1 200 OK", {length, v2})), Send(changed)}}},
         changed,
         "",
         "\"v2\"",
         "begin 100000"},
        {"a 206 of another body: a plain GET",
         {{{Send(Partial(30000, kSize, {v2})), Send(changed.substr(30000))}},
          {{Send(Head("HTTP/1.1 200 OK", {length, v2})), Send(changed)}}},
         changed,
         "",
         "\"v2\"",
         "begin 100000"},
        {"416: nothing lies past the bytes kept",
         {{{Send(Head("HTTP/1.1 416 Range Not Satisfiable",
                      {"Content-Range: bytes */20000", "Content-Length: 0"}))},
           {Send(Head("HTTP/1.1 200 OK", {"Content-Length: 20000", v2})),
            Send(changed.substr(0, 20000))}}},
         changed.substr(0, 20000),
         "",
         "\"v2\"",
         "begin 20000"},
        {"a refusal keeps the bytes",
         {{{Send(Head("HTTP/1.1 404 Not Found", {"Content-Length: 0"}))}}},
         body.substr(0, 30000),
         "EIdHTTPProtocolException 404",
         "",
         ""},
        {"another body that then fails keeps the bytes",
         {{{Send(Partial(30000, kSize, {v2})), Send(changed.substr(30000))}},
          {{Send(Head("HTTP/1.1 503 Busy", {"Content-Length: 0"}))}}},
         body.substr(0, 30000),
         "EIdHTTPProtocolException 503",
         "",
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer server;
        for (const std::vector<Exchange>& connection : c.connections)
            server.AddConnection(connection);
        Client client;
        std::string validator;
        // Replaces the handler set by Attach, reads the validator as the body begins, and still
        // logs the begin event itself.
        client.http.OnWorkBegin = [&](TIdHTTP& sender, TWorkMode, std::int64_t max) {
            validator = sender.Response.Validator;
            client.events.log.push_back("begin " + std::to_string(max));
        };
        BodyStream out(StreamKind::File);
        // The stream starts with the first 30000 bytes of body, as an earlier call would have left
        // it.
        out.Write(body.data(), 30000);
        const std::string failure =
            FailureOf([&] { client.http.GetRest(server.Url("/v.flv"), out, "\"v1\""); });
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(out.Data() == c.file) << out.Data().size() << " bytes";
        EXPECT_EQ(validator, c.validator);
        // No body began in the failing cases, so there is no work count to check.
        if (!c.begin.empty()) {
            ASSERT_FALSE(client.events.log.empty());
            EXPECT_EQ(client.events.log.front(), c.begin);
            EXPECT_EQ(client.events.log[client.events.log.size() - 2],
                      "work " + std::to_string(c.file.size()))
                << "the count is of the whole file";
        }
        // GetRest makes no resume tries of its own: OnResume is never called.
        EXPECT_TRUE(client.tries.empty());
        const Log requests = server.Requests();
        ASSERT_GE(requests.size(), 1u);
        // The first request always asks from the stream's size with the given validator.
        EXPECT_EQ(LinesAfterAgent(requests[0]), "Range: bytes=30000-\r\nIf-Range: \"v1\"\r\n\r\n");
        for (std::size_t i = 1; i < requests.size(); ++i)
            EXPECT_EQ(LinesAfterAgent(requests[i]), "\r\n") << "a plain GET in its place";
    }
}

// The client waits as set before each try, and a wait can be given up.
TEST(ResumeCases, TheWaitsComeFromTheSettingAndEndWithTheIdleCallback) {
    const std::string body = Body(kSize);
    ScriptServer server;
    // One connection only: 1000 bytes, then an early close that calls for a try.
    server.AddConnection({{Send(Head("HTTP/1.1 200 OK", {"Accept-Ranges: bytes", "ETag: \"a\"",
                                                         "Content-Length: 100000"})),
                           Send(body.substr(0, 1000)), Pause(50), Close()}});
    Client c;
    // A single wait of 60000 would outlast the test; only the idle callback can end it.
    c.http.ResumeWaits = {60000};
    struct Given {};
    // Idle calls before the first try pass; once a try has begun, the throw ends the wait and
    // leaves Get as the same exception.
    c.http.OnIdle = [&] {
        if (!c.tries.empty())
            throw Given{};
    };
    BodyStream out(StreamKind::Memory);
    EXPECT_THROW(c.http.Get(server.Url("/v"), out), Given);
    EXPECT_EQ(c.tries, (Log{"1/1"}));
    // The bytes read before the break are kept.
    EXPECT_EQ(out.Data(), body.substr(0, 1000));
    // The end event still comes, although Get left by an exception.
    EXPECT_EQ(c.events.log.back(), "end");
    // The wait was given up before any second request went out.
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST(ResumeHeads, ResumePointAndAnswer) {
    // Builds a response head from a status line and header pairs, taking the code from the status
    // line.
    auto head = [](const std::string& status, std::vector<std::pair<std::string, std::string>> h) {
        ResponseHead r;
        r.statusLine = status;
        r.code = StatusCode(status);
        for (auto& [name, value] : h)
            r.headers.Add(name, value);
        return r;
    };
    struct PointCase {
        std::vector<std::pair<std::string, std::string>> headers;
        bool usable;
        std::string validator;
    };
    // Header names match in any case, "none, BYTES" still allows ranges and the ETag is trimmed; a
    // weak tag gives way to Last-Modified; an unquoted tag is no validator; "bytesx" allows no
    // ranges yet the tag is still read; no Accept-Ranges, not usable.
    const PointCase points[] = {
        {{{"Accept-Ranges", "bytes"}, {"ETag", "\"x\""}}, true, "\"x\""},
        {{{"accept-ranges", "none, BYTES"}, {"ETag", " \"x\" "}}, true, "\"x\""},
        {{{"Accept-Ranges", "bytes"}, {"ETag", "W/\"x\""}, {"Last-Modified", "Mon"}}, true, "Mon"},
        {{{"Accept-Ranges", "bytes"}, {"ETag", "unquoted"}}, false, ""},
        {{{"Accept-Ranges", "bytesx"}, {"ETag", "\"x\""}}, false, "\"x\""},
        {{{"ETag", "\"x\""}}, false, "\"x\""},
    };
    for (const PointCase& p : points) {
        const ResumePoint point = ResumePointOf(head("HTTP/1.1 200 OK", p.headers));
        // The validator is printed to tell the cases apart.
        EXPECT_EQ(point.Usable(), p.usable) << p.validator;
        EXPECT_EQ(point.validator, p.validator);
    }
    // The totals that the answers give.
    EXPECT_EQ(ResumePointOf(head("HTTP/1.1 200 OK", {{"Content-Length", "1000"}})).total, 1000);
    // No Content-Length, or a chunked body, gives no total: -1.
    EXPECT_EQ(ResumePointOf(head("HTTP/1.1 200 OK", {})).total, -1);
    EXPECT_EQ(ResumePointOf(head("HTTP/1.1 200 OK", {{"Transfer-Encoding", "chunked"}})).total, -1);
    // A 206 takes its total from after the slash of Content-Range; "*" gives -1.
    EXPECT_EQ(
        ResumePointOf(head("HTTP/1.1 206 Partial Content", {{"Content-Range", "bytes 5-9/1000"}}))
            .total,
        1000);
    EXPECT_EQ(
        ResumePointOf(head("HTTP/1.1 206 Partial Content", {{"Content-Range", "bytes 5-9/*"}}))
            .total,
        -1);

    // Asked from byte 500 with "x" of a body of 1000 bytes.
    ResumePoint asked;
    asked.acceptsRanges = true;
    asked.validator = "\"x\"";
    asked.total = 1000;
    struct AnswerCase {
        std::string status;
        std::string range, etag, length;
        ResumeAnswer answer;
    };
    const std::string x = "\"x\"";
    // A 206 of 500 to 699 with a length of 200 still appends: a short range is a later break, not
    // another body. Any total other than 1000, a range not starting at 500, a length that is not
    // the range's, or a tag that is not "x" starts over; 416 and 302 are refusals.
    const AnswerCase answers[] = {
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/1000", x, "500", ResumeAnswer::Append},
        {"HTTP/1.1 206 Partial Content", "BYTES 500-999/*", x, "500", ResumeAnswer::Append},
        {"HTTP/1.1 206 Partial Content", "bytes 500-699/1000", x, "200", ResumeAnswer::Append},
        // Another body, whatever its range says.
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/1000", "\"y\"", "500",
         ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/1000", "W/\"x\"", "500",
         ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/1000", "", "500", ResumeAnswer::StartOver},
        // Not the range asked for, or not one that fits the body.
        {"HTTP/1.1 206 Partial Content", "bytes 0-999/1000", x, "1000", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 5000-5999/9000", x, "1000",
         ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/2000", x, "500", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-1499/*", x, "1000", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/999", x, "500", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-499/1000", x, "0", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/1000", x, "400", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes 500-999/1000", x, "", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes -500-999/1000", x, "500", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "", x, "500", ResumeAnswer::StartOver},
        {"HTTP/1.1 206 Partial Content", "bytes */1000", x, "500", ResumeAnswer::StartOver},
        {"HTTP/1.1 200 OK", "", x, "1000", ResumeAnswer::StartOver},
        {"HTTP/1.1 416 Range Not Satisfiable", "bytes */1000", x, "0", ResumeAnswer::Refused},
        {"HTTP/1.1 302 Found", "", x, "0", ResumeAnswer::Refused},
    };
    for (const AnswerCase& a : answers) {
        std::vector<std::pair<std::string, std::string>> h;
        if (!a.range.empty())
            h.emplace_back("Content-Range", a.range);
        if (!a.etag.empty())
            h.emplace_back("ETag", a.etag);
        if (!a.length.empty())
            h.emplace_back("Content-Length", a.length);
        // The 500 is the count of bytes already held, where the asked range starts.
        EXPECT_EQ(ClassifyResume(head(a.status, h), asked, 500), a.answer)
            << a.status << " " << a.range << " " << a.etag << " " << a.length;
    }
}

} // namespace
