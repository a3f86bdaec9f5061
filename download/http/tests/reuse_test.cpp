// SPDX-License-Identifier: GPL-3.0-or-later
// When the client keeps a connection for the next request, and what it does
// when a kept connection turns out to be gone; over a connection in memory,
// also broken at each of its calls in turn.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/tests/exchanges.h"
#include "download/http/tests/memory_connection.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/failures.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

const std::string kHostPort = "127.0.0.1:8080";
const std::string kOld = "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx";

// A client over a connection in memory to one server, whose scripts are
// given before the client is made.
struct Memory {
    std::unique_ptr<MemoryConnection> owned = std::make_unique<MemoryConnection>();
    MemoryConnection& conn = *owned;
    MemoryHost& server = conn.Host("127.0.0.1");
};

TEST(HttpReuse, Http10AnswerClosedRightAfterGetsANewConnectionEveryTime) {
    constexpr int kRuns = 5;
    Memory m;
    // The server's close has not come yet when the next request is made:
    // the answer's version alone ends the connection.
    for (int i = 0; i < kRuns; ++i)
        m.server.AddConnection({{Send(kOld)}});
    TIdHTTP http(std::move(m.owned));
    for (int i = 0; i < kRuns; ++i) {
        MemoryStream out;
        ASSERT_NO_THROW(http.Get(m.server.Url("/v"), out)) << "run " << i;
        EXPECT_EQ(out.Data(), "x");
    }
    // Nothing went out on a connection that was closing.
    const auto received = m.server.Received();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kRuns));
    for (const auto& bytes : received)
        EXPECT_EQ(bytes, ExpectedRequest("GET", "/v", m.server.HostPort()));
}

TEST(HttpReuse, Http10KeepAliveIsKept) {
    Memory m;
    const std::string head =
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\n";
    m.server.AddConnection({{Send(head)}, {Send(head + "x")}});
    TIdHTTP http(std::move(m.owned));
    MemoryStream out;
    http.Head(m.server.Url("/1"));
    http.Get(m.server.Url("/2"), out);
    EXPECT_EQ(out.Data(), "x");
    EXPECT_EQ(m.server.ConnectionCount(), 1u);
}

// The second request meets the end of the first connection.
struct Case {
    const char* name;
    bool kept;                    // the request goes on a kept connection
    Exchange onFirst;             // what that connection does with it
    std::vector<Exchange> second; // the next connection's script, if any
    bool succeeds;
    std::size_t connections, requests;
};

const Case kCases[] = {
    {"kept, closed before the answer", true, {Close()}, {{Send(Ok("b"))}}, true, 2, 3},
    {"kept, reset before the answer", true, {Reset()}, {{Send(Ok("b"))}}, true, 2, 3},
    {"kept, and the new one closes too", true, {Close()}, {{Close()}}, false, 2, 3},
    {"kept, closed after a byte of the answer",
     true,
     {Send("HTTP/1.1 2"), Close()},
     {{Send(Ok("b"))}},
     false,
     1,
     2},
    {"new connection closed before the answer", false, {Close()}, {{Send(Ok("b"))}}, false, 1, 1},
};

struct Outcome {
    std::string failure;
    std::string data;
    std::size_t connections = 0;
    std::vector<std::string> requests;
    std::size_t calls = 0;
};

Outcome RunCase(const Case& c, std::size_t failAt) {
    Memory m;
    if (c.kept)
        m.server.AddConnection({{Send(Ok(""))}, c.onFirst});
    else
        m.server.AddConnection({c.onFirst});
    m.server.AddConnection(c.second);
    m.conn.FailAt(failAt);
    TIdHTTP http(std::move(m.owned));
    Outcome o;
    if (c.kept)
        o.failure = FailureOf([&] { http.Head(m.server.Url("/1")); });
    MemoryStream out;
    if (o.failure.empty())
        o.failure = FailureOf([&] { http.Get(m.server.Url("/2"), out); });
    o.data = out.Data();
    o.connections = m.server.ConnectionCount();
    o.requests = m.server.Requests();
    o.calls = m.conn.Calls();
    return o;
}

TEST(HttpReuse, RequestSentOnceMoreOnlyWhenAKeptConnectionEndsBeforeTheAnswer) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        const Outcome o = RunCase(c, 0);
        EXPECT_EQ(o.failure, c.succeeds ? "" : "EIdSocketError");
        EXPECT_EQ(o.data, c.succeeds ? "b" : "");
        EXPECT_EQ(o.connections, c.connections);
        ASSERT_EQ(o.requests.size(), c.requests);
        // The same request each time it went out.
        for (std::size_t i = c.kept ? 1 : 0; i < o.requests.size(); ++i)
            EXPECT_EQ(o.requests[i], ExpectedRequest("GET", "/2", kHostPort));
    }
}

// Broken at any one call, a request either fails as a socket error with
// nothing in its file, or goes through once more on a new connection; it is
// never sent again after a byte of its answer came.
TEST(HttpReuse, BrokenAtEachCallFailsOrSendsTheSameRequestAgain) {
    for (const auto& c : kCases) {
        const Outcome clean = RunCase(c, 0);
        for (std::size_t n = 1;; ++n) {
            SCOPED_TRACE(std::string(c.name) + ", call " + std::to_string(n) + " failing");
            ASSERT_LT(n, 50u) << "an exchange that never ends";
            const Outcome o = RunCase(c, n);
            if (o.calls < n) {
                EXPECT_EQ(o.failure, clean.failure);
                EXPECT_EQ(o.data, clean.data);
                EXPECT_EQ(o.requests, clean.requests);
                break;
            }
            if (o.failure.empty())
                EXPECT_EQ(o.data, "b");
            else {
                EXPECT_EQ(o.failure, "EIdSocketError");
                EXPECT_EQ(o.data, "");
            }
            // Once more at most, and only after a kept connection.
            EXPECT_LE(o.requests.size(), c.kept ? 3u : 1u);
            for (std::size_t i = c.kept ? 1 : 0; i < o.requests.size(); ++i)
                EXPECT_EQ(o.requests[i], ExpectedRequest("GET", "/2", kHostPort));
        }
    }
}

} // namespace
