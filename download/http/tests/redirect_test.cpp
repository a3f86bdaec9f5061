// Redirect destinations and the connection around a redirect hook, through
// the real client against scripted servers on loopback.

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
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

// The servers a destination can lead to.
struct Servers {
    ScriptServer site{"127.0.0.1"};  // receives the request that is redirected
    ScriptServer files{"127.0.0.2"}; // another host
    std::unique_ptr<ScriptServer> six;

    Servers() {
        try {
            six = std::make_unique<ScriptServer>("::1");
        } catch (const std::runtime_error&) {
        }
    }
    ScriptServer* Pick(char which) {
        return which == 's' ? &site : which == 'f' ? &files : six.get();
    }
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

TEST(HttpRedirects, DestinationsThroughTheHookAndThroughTheClient) {
    for (const Destination& d : Destinations()) {
        for (bool hook : {true, false}) {
            SCOPED_TRACE(std::string(d.name) + (hook ? ", through the hook" : ", followed"));
            Servers servers;
            if (d.server == '6' && !servers.six) {
                ADD_FAILURE() << "no IPv6 loopback here";
                continue;
            }
            const std::string location = d.location(servers);
            ScriptServer& target = *servers.Pick(d.server);
            // The hook's Get, or the followed request, goes on the site's own
            // connection when it stays on the site.
            const std::string redirect =
                hook ? Response("HTTP/1.1 303 See Other", {"Location: " + location})
                     : Response("HTTP/1.1 302 Found",
                                {"Location: " + location, "Content-Length: 0"});
            if (&target == &servers.site)
                servers.site.AddConnection({{Send(redirect)}, {Send(Ok("video"))}});
            else {
                servers.site.AddConnection({{Send(redirect)}});
                target.AddConnection({{Send(Ok("video"))}});
            }

            TIdHTTP http;
            MemoryStream file;
            std::string seen;
            http.OnRedirect = [&](TIdHTTP& sender, std::string& dest, int&, bool& handled,
                                  THTTPMethod&) {
                seen = dest;
                if (!hook)
                    return;
                sender.Get(dest, file);
                handled = false;
            };
            const std::string failure = FailureOf([&] {
                if (hook)
                    http.Head(servers.site.Url(kLookup));
                else
                    http.Get(servers.site.Url(kLookup), file);
            });
            EXPECT_EQ(failure, hook ? "EIdHTTPProtocolException 303" : "");
            EXPECT_EQ(seen, location); // the hook gets the Location as it stands
            EXPECT_EQ(file.Data(), "video");
            ASSERT_TRUE(target.WaitForRequests(&target == &servers.site ? 2 : 1));
            EXPECT_EQ(target.Requests().back(), ExpectedRequest("GET", d.target, d.host(servers)));
        }
    }
}

TEST(HttpRedirects, RelativeAddressOutsideAHookIsRefused) {
    TIdHTTP http;
    MemoryStream file;
    EXPECT_THROW(http.Get("/videos/clip.flv", file), EIdUnknownProtocol);
    // Nor does a hook's base outlive the hook.
    ScriptServer site;
    site.AddConnection({{Send(Response("HTTP/1.1 303 See Other", {"Location: /x"}))}});
    http.OnRedirect = [](TIdHTTP&, std::string&, int&, bool& handled, THTTPMethod&) {
        handled = false;
    };
    EXPECT_THROW(http.Head(site.Url("/")), EIdHTTPProtocolException);
    EXPECT_THROW(http.Get("/videos/clip.flv", file), EIdUnknownProtocol);
}

TEST(HttpRedirects, ConnectionClosedByTheRedirectIsNotUsedByTheHook) {
    // The server says close but keeps the socket open a moment: the hook's
    // request must not go out on it.
    ScriptServer site;
    site.AddConnection(
        {{Send(Response("HTTP/1.1 303 See Other", {"Location: /v.flv", "Connection: close"})),
          Pause(300)}});
    site.AddConnection({{Send(Ok("video"))}});
    TIdHTTP http;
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
    ScriptServer other;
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
    ScriptServer third;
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
    ScriptServer server;
    server.AddConnection({{Send("HTTP/1.1 304 Not Modified\r\nETag: \"x\"\r\n\r\n")},
                          {Send("HTTP/1.1 304 Not Modified\r\nContent-Length: 10\r\n\r\n")},
                          {Send(Ok("after"))}});
    TIdHTTP http;
    http.ReadTimeout = 3000; // a client that waits for a body fails with a timeout instead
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
    // stall limit while the rest of the body arrives; the call goes on.
    ScriptServer server;
    server.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 10"}, "01234")),
                           Pause(400), Send("56789")}});
    TIdHTTP http;
    http.ReadTimeout = 300;
    bool inBody = false, held = false;
    http.OnWorkBegin = [&](TIdHTTP&, TWorkMode, std::int64_t) { inBody = true; };
    http.OnIdle = [&] {
        if (inBody && !held) {
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(900));
        }
    };
    MemoryStream out;
    EXPECT_EQ(FailureOf([&] { http.Get(server.Url("/v"), out); }), "");
    EXPECT_TRUE(held);
    EXPECT_EQ(out.Data(), "0123456789");

    // A server that really stays silent is still ended by the limit.
    server.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 10"}, "01234")), Pause(1500)}});
    TIdHTTP silent;
    silent.ReadTimeout = 300;
    MemoryStream cut;
    EXPECT_EQ(FailureOf([&] { silent.Get(server.Url("/v"), cut); }), "EIdReadTimeout");
}

} // namespace
