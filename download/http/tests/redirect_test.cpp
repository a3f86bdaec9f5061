// SPDX-License-Identifier: GPL-3.0-or-later
// Redirect destinations and the connection around a redirect hook, through
// the real client over a connection in memory to scripted servers; the
// destinations also with each call of that connection failing in turn.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/tests/exchanges.h"
#include "download/http/tests/failures.h"
#include "download/http/tests/memory_connection.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

// The servers a destination can lead to, over one connection in memory.
struct Servers {
    std::unique_ptr<MemoryConnection> owned = std::make_unique<MemoryConnection>();
    MemoryConnection& conn = *owned;
    MemoryHost& site = conn.Host("127.0.0.1");  // receives the request that is redirected
    MemoryHost& files = conn.Host("127.0.0.2"); // another host
    MemoryHost* six = &conn.Host("::1");

    MemoryHost* Pick(char which) { return which == 's' ? &site : which == 'f' ? &files : six; }
};

struct Destination {
    const char* name;
    std::function<std::string(Servers&)> location;
    char server; // 's' the site, 'f' the other host, '6' the IPv6 one
    const char* target;
    std::function<std::string(Servers&)> host; // the Host header it must get
};

std::vector<Destination> Destinations() {
    auto filesHost = [](Servers& s) { return s.files.HostPort(); };
    auto siteHost = [](Servers& s) { return s.site.HostPort(); };
    auto sixHost = [](Servers& s) { return s.six->HostPort(); };
    return {
        {"absolute, another host and port",
         [](Servers& s) { return s.files.Url("/f/v.flv?sig=1"); }, 'f', "/f/v.flv?sig=1",
         filesHost},
        {"absolute path", [](Servers&) { return std::string("/videos/clip.flv?sig=1"); }, 's',
         "/videos/clip.flv?sig=1", siteHost},
        {"relative path", [](Servers&) { return std::string("clip.flv?sig=1"); }, 's',
         "/api/clip.flv?sig=1", siteHost},
        {"relative path with dot segments", [](Servers&) { return std::string("../v/./c.flv"); },
         's', "/v/c.flv", siteHost},
        {"network-path", [](Servers& s) { return "//" + s.files.HostPort() + "/n/v.flv?x=2"; }, 'f',
         "/n/v.flv?x=2", filesHost},
        {"IPv6 literal", [](Servers& s) { return s.six->Url("/six.flv"); }, '6', "/six.flv",
         sixHost},
        {"network-path to an IPv6 literal",
         [](Servers& s) { return "//" + s.six->HostPort() + "/6"; }, '6', "/6", sixHost},
        {"with user information",
         [](Servers& s) { return "http://user:secret@" + s.files.HostPort() + "/u.flv"; }, 'f',
         "/u.flv", filesHost},
    };
}

const std::string kLookup = "/api/get_video?video_id=QjA5faZF1A8";

// How one destination went: the call's failure, the file, and the last
// request that the destination's server received.
struct Outcome {
    std::string failure, data, seen, last;
    std::size_t calls = 0;
};

Outcome Follow(const Destination& d, bool hook, std::size_t failAt) {
    Servers servers;
    const std::string location = d.location(servers);
    MemoryHost& target = *servers.Pick(d.server);
    // The hook's Get, or the followed request, goes on the site's own
    // connection when it stays on the site.
    const std::string redirect =
        hook ? Response("HTTP/1.1 303 See Other", {"Location: " + location})
             : Response("HTTP/1.1 302 Found", {"Location: " + location, "Content-Length: 0"});
    if (&target == &servers.site)
        servers.site.AddConnection({{Send(redirect)}, {Send(Ok("video"))}});
    else {
        servers.site.AddConnection({{Send(redirect)}});
        target.AddConnection({{Send(Ok("video"))}});
    }
    servers.conn.FailAt(failAt);

    TIdHTTP http(std::move(servers.owned));
    MemoryStream file;
    Outcome o;
    http.OnRedirect = [&](TIdHTTP& sender, std::string& dest, int&, bool& handled, THTTPMethod&) {
        o.seen = dest;
        if (!hook)
            return;
        sender.Get(dest, file);
        handled = false;
    };
    o.failure = FailureOf([&] {
        if (hook)
            http.Head(servers.site.Url(kLookup));
        else
            http.Get(servers.site.Url(kLookup), file);
    });
    o.data = file.Data();
    const auto requests = target.Requests();
    if (requests.size() == (&target == &servers.site ? 2u : 1u))
        o.last = requests.back();
    o.calls = servers.conn.Calls();
    return o;
}

TEST(HttpRedirects, DestinationsThroughTheHookAndThroughTheClient) {
    for (const Destination& d : Destinations()) {
        for (bool hook : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (hook ? ", through the hook" : ", followed"));
            Servers servers;
            const Outcome o = Follow(d, hook, 0);
            EXPECT_EQ(o.failure, hook ? "EIdHTTPProtocolException 303" : "");
            EXPECT_EQ(o.seen, d.location(servers)); // the hook gets the Location as it stands
            EXPECT_EQ(o.data, "video");
            EXPECT_EQ(o.last, ExpectedRequest("GET", d.target, d.host(servers)));
        }
    }
}

// Broken at any one call, a redirect fails as a socket error with no more
// than the start of the video in the file, or, where the break only costs
// the connection that the redirect leaves anyway, goes on as unbroken.
TEST(HttpRedirects, DestinationsBrokenAtEachCall) {
    for (const Destination& d : Destinations()) {
        for (bool hook : {true, false}) {
            const Outcome clean = Follow(d, hook, 0);
            Servers servers;
            for (std::size_t n = 1;; ++n) {
                SCOPED_TRACE(std::string(d.name) + (hook ? ", through the hook" : ", followed") +
                             ", call " + std::to_string(n) + " failing");
                ASSERT_LT(n, 50u) << "an exchange that never ends";
                const Outcome o = Follow(d, hook, n);
                if (o.calls < n) {
                    EXPECT_EQ(o.failure, clean.failure);
                    EXPECT_EQ(o.data, clean.data);
                    EXPECT_EQ(o.last, clean.last);
                    break;
                }
                if (o.failure == clean.failure) {
                    EXPECT_EQ(o.data, "video");
                    EXPECT_EQ(o.last, ExpectedRequest("GET", d.target, d.host(servers)));
                } else {
                    EXPECT_EQ(o.failure, "EIdSocketError");
                    EXPECT_TRUE(std::string("video").starts_with(o.data)) << o.data;
                }
            }
        }
    }
}

TEST(HttpRedirects, RelativeAddressOutsideAHookIsRefused) {
    auto owned = std::make_unique<MemoryConnection>();
    MemoryHost& site = owned->Host("127.0.0.1");
    site.AddConnection({{Send(Response("HTTP/1.1 303 See Other", {"Location: /x"}))}});
    TIdHTTP http(std::move(owned));
    MemoryStream file;
    EXPECT_THROW(http.Get("/videos/clip.flv", file), EIdUnknownProtocol);
    // Nor does a hook's base outlive the hook.
    http.OnRedirect = [](TIdHTTP&, std::string&, int&, bool& handled, THTTPMethod&) {
        handled = false;
    };
    EXPECT_THROW(http.Head(site.Url("/")), EIdHTTPProtocolException);
    EXPECT_THROW(http.Get("/videos/clip.flv", file), EIdUnknownProtocol);
}

TEST(HttpRedirects, ConnectionClosedByTheRedirectIsNotUsedByTheHook) {
    auto owned = std::make_unique<MemoryConnection>();
    MemoryHost& site = owned->Host("127.0.0.1", 8080);
    MemoryHost& other = owned->Host("127.0.0.1", 8081);
    MemoryHost& third = owned->Host("127.0.0.1", 8082);
    TIdHTTP http(std::move(owned));
    // The server says close but keeps the connection open: the hook's
    // request must not go out on it.
    site.AddConnection(
        {{Send(Response("HTTP/1.1 303 See Other", {"Location: /v.flv", "Connection: close"})),
          Pause(300)}});
    site.AddConnection({{Send(Ok("video"))}});
    MemoryStream file;
    http.OnRedirect = [&](TIdHTTP& sender, std::string& dest, int&, bool& handled, THTTPMethod&) {
        sender.Get(dest, file);
        handled = false;
    };
    EXPECT_THROW(http.Head(site.Url("/get_video")), EIdHTTPProtocolException);
    EXPECT_EQ(file.Data(), "video");
    ASSERT_EQ(site.ConnectionCount(), 2u);
    EXPECT_EQ(site.Received()[0], ExpectedRequest("HEAD", "/get_video", site.HostPort()));
    EXPECT_EQ(site.Received()[1], ExpectedRequest("GET", "/v.flv", site.HostPort()));

    // A hook that fails leaves no closing connection behind for the next call.
    other.AddConnection(
        {{Send(Response("HTTP/1.1 303 See Other", {"Location: /v.flv", "Connection: close"})),
          Pause(300)}});
    other.AddConnection({{Send(Ok(""))}});
    http.OnRedirect = [](TIdHTTP&, std::string&, int&, bool&, THTTPMethod&) {
        throw std::runtime_error("the file cannot be created");
    };
    EXPECT_THROW(http.Head(other.Url("/get_video")), std::runtime_error);
    http.OnRedirect = nullptr;
    EXPECT_NO_THROW(http.Head(other.Url("/again")));
    ASSERT_EQ(other.ConnectionCount(), 2u);
    EXPECT_EQ(other.Received()[1], ExpectedRequest("HEAD", "/again", other.HostPort()));

    // A GET redirect whose body is not read yet: the hook's request goes on a
    // new connection, and the body is never taken for the hook's response.
    third.AddConnection({{Send(Response("HTTP/1.1 303 See Other",
                                        {"Location: /v.flv", "Content-Length: 9"}, "HTTP/1.1 "))}});
    third.AddConnection({{Send(Ok("video"))}});
    MemoryStream second, outer;
    http.OnRedirect = [&](TIdHTTP& sender, std::string& dest, int&, bool& handled, THTTPMethod&) {
        sender.Get(dest, second);
        handled = false;
    };
    EXPECT_THROW(http.Get(third.Url("/page"), outer), EIdHTTPProtocolException);
    EXPECT_EQ(second.Data(), "video");
    EXPECT_EQ(outer.Data(), "");
    EXPECT_EQ(third.ConnectionCount(), 2u);
}

TEST(HttpRedirects, NotModifiedHasNoBodyAndKeepsTheConnection) {
    auto owned = std::make_unique<MemoryConnection>();
    MemoryHost& server = owned->Host("127.0.0.1");
    server.AddConnection({{Send("HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n")},
                          {Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n")},
                          {Send(Ok("after"))}});
    TIdHTTP http(std::move(owned));
    // A client that waits for a body fails with a timeout instead.
    int ends = 0;
    http.OnWorkEnd = [&](TIdHTTP&, TWorkMode) { ++ends; };
    MemoryStream out;
    EXPECT_EQ(FailureOf([&] { http.Get(server.Url("/a"), out); }), "EIdHTTPProtocolException 304");
    EXPECT_EQ(FailureOf([&] { http.Get(server.Url("/b"), out); }), "EIdHTTPProtocolException 304");
    EXPECT_EQ(FailureOf([&] { http.Get(server.Url("/c"), out); }), "");
    EXPECT_EQ(out.Data(), "after");
    EXPECT_EQ(server.ConnectionCount(), 1u);
    EXPECT_EQ(ends, 1);
}

TEST(HttpRedirects, TimeInTheIdleCallbackIsNotTheServersSilence) {
    // The idle callback holds the call (a dialog left open) well past the
    // stall limit while the rest of the body arrives; the call goes on. The
    // limit leaves a loaded server time for the head, the silence outlasts
    // it, and the hold outlasts the silence by as much again.
    constexpr int kStallLimit = 1500;
    ScriptServer server;
    server.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 10"}, "01234")),
                           Pause(2000), Send("56789")}});
    TIdHTTP http;
    http.ReadTimeout = kStallLimit;
    bool inBody = false, held = false;
    http.OnWorkBegin = [&](TIdHTTP&, TWorkMode, std::int64_t) { inBody = true; };
    http.OnIdle = [&] {
        if (inBody && !held) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        }
    };
    MemoryStream out;
    EXPECT_EQ(FailureOf([&] { http.Get(server.Url("/v"), out); }), "");
    EXPECT_TRUE(held);
    EXPECT_EQ(out.Data(), "0123456789");

    // A server that really stays silent is still ended by the limit.
    server.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 10"}, "01234")), Pause(3000)}});
    TIdHTTP silent;
    silent.ReadTimeout = kStallLimit;
    MemoryStream cut;
    EXPECT_EQ(FailureOf([&] { silent.Get(server.Url("/v"), cut); }), "EIdReadTimeout");
}

} // namespace
