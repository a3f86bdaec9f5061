// When the client keeps a connection for the next request, and what it does
// when a kept connection turns out to be gone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/tests/exchanges.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

const std::string kOld = "HTTP/1.0 200 OK\r\nContent-Length: 1\r\n\r\nx";

TEST(HttpReuse, Http10AnswerClosedRightAfterGetsANewConnectionEveryTime) {
    constexpr int kRuns = 5;
    ScriptServer server;
    for (int i = 0; i < kRuns; ++i)
        server.AddConnection({{Send(kOld), Pause(5), Close()}});
    TIdHTTP http;
    for (int i = 0; i < kRuns; ++i) {
        MemoryStream out;
        ASSERT_NO_THROW(http.Get(server.Url("/v"), out)) << "run " << i;
        EXPECT_EQ(out.Data(), "x");
    }
    // Nothing went out on a connection that was closing.
    const auto received = server.Received();
    ASSERT_EQ(received.size(), static_cast<std::size_t>(kRuns));
    for (const auto& bytes : received)
        EXPECT_EQ(bytes, ExpectedRequest("GET", "/v", server.HostPort()));
}

TEST(HttpReuse, Http10KeepAliveIsKept) {
    ScriptServer server;
    const std::string head =
        "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 1\r\n\r\n";
    server.AddConnection({{Send(head)}, {Send(head + "x")}});
    TIdHTTP http;
    MemoryStream out;
    http.Head(server.Url("/1"));
    http.Get(server.Url("/2"), out);
    EXPECT_EQ(out.Data(), "x");
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

// The second request meets the end of the first connection.
TEST(HttpReuse, RequestSentOnceMoreOnlyWhenAKeptConnectionEndsBeforeTheAnswer) {
    struct Case {
        const char* name;
        bool kept;                    // the request goes on a kept connection
        Exchange onFirst;             // what that connection does with it
        std::vector<Exchange> second; // the next connection's script, if any
        bool succeeds;
        std::size_t connections, requests;
    };
    const Case cases[] = {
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
        {"new connection closed before the answer",
         false,
         {Close()},
         {{Send(Ok("b"))}},
         false,
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptServer server;
        if (c.kept)
            server.AddConnection({{Send(Ok(""))}, c.onFirst});
        else
            server.AddConnection({c.onFirst});
        server.AddConnection(c.second);
        TIdHTTP http;
        if (c.kept)
            http.Head(server.Url("/1"));
        MemoryStream out;
        if (c.succeeds) {
            ASSERT_NO_THROW(http.Get(server.Url("/2"), out));
            EXPECT_EQ(out.Data(), "b");
        } else {
            EXPECT_THROW(http.Get(server.Url("/2"), out), EIdSocketError);
            EXPECT_EQ(out.Data(), "");
        }
        EXPECT_EQ(server.ConnectionCount(), c.connections);
        const auto requests = server.Requests();
        ASSERT_EQ(requests.size(), c.requests);
        // The same request each time it went out.
        for (std::size_t i = c.kept ? 1 : 0; i < requests.size(); ++i)
            EXPECT_EQ(requests[i], ExpectedRequest("GET", "/2", server.HostPort()));
    }
}

} // namespace
