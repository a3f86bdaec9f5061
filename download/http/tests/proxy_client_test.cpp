// SPDX-License-Identifier: GPL-3.0-or-later
// The client's side of a proxy, with the scripted server standing in for
// it: the exact bytes of absolute-form requests and of CONNECT, which
// connections serve which requests, and the failures that name the proxy.
// A real proxy carries whole downloads in download/tests/proxy_test.cpp.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/proxy.h"
#include "download/http/tests/exchanges.h"
#include "download/http/tests/memory_stream.h"
#include "download/http/tests/script_server.h"

using namespace vorlane::http;
using namespace vorlane::test;

namespace {

// The client with every request sent to proxy; asked records what the
// lookup was asked, once per request.
struct Proxied {
    explicit Proxied(const std::string& proxy) {
        http.ProxyLookup = [this, proxy](const std::string& url) {
            asked.push_back(url);
            return std::vector<std::string>{"socks5://127.0.0.1:1", proxy};
        };
        http.ConnectTimeout = 3000;
        http.ReadTimeout = 3000;
    }
    TIdHTTP http;
    std::vector<std::string> asked;
};

std::string Absolute(const std::string& method, const std::string& url, const std::string& host,
                     const std::string& auth) {
    std::string r = ExpectedRequest(method, url, host);
    if (!auth.empty())
        r.insert(r.size() - 2, "Proxy-Authorization: " + auth + "\r\n");
    return r;
}

// Plain http through a proxy: absolute form, the usual headers, then the
// proxy's credentials. A kept connection serves the same server again, and
// another server gets a connection of its own.
TEST(ProxyClient, AbsoluteFormCredentialsAndReuse) {
    ScriptServer proxy;
    proxy.AddConnection({{Send(Ok(""))}, {Send(Ok("video"))}});
    proxy.AddConnection({{Send(Ok("other"))}});
    Proxied client("http://ana:s%40cret@" + proxy.HostPort());
    client.http.Head("http://site.test/get_video?video_id=QjA5faZF1A8#top");
    MemoryStream first, second;
    client.http.Get("http://site.test/dir/a b.flv", first);
    client.http.Get("http://other.test:8080/v", second);
    EXPECT_EQ(first.Data(), "video");
    EXPECT_EQ(second.Data(), "other");

    const std::string auth = "Basic " + Base64("ana:s@cret");
    EXPECT_EQ(auth, "Basic YW5hOnNAY3JldA==");
    const auto received = proxy.Received();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(
        received[0],
        Absolute("HEAD", "http://site.test/get_video?video_id=QjA5faZF1A8", "site.test", auth) +
            Absolute("GET", "http://site.test/dir/a%20b.flv", "site.test", auth));
    EXPECT_EQ(received[1], Absolute("GET", "http://other.test:8080/v", "other.test:8080", auth));
    EXPECT_EQ(client.asked, (std::vector<std::string>{
                                "http://site.test/get_video?video_id=QjA5faZF1A8",
                                "http://site.test/dir/a%20b.flv", "http://other.test:8080/v"}));
}

// A kept connection never passes to another proxy, nor to no proxy.
TEST(ProxyClient, AnotherProxyGetsAnotherConnection) {
    ScriptServer one, two;
    one.AddConnection({{Send(Ok("1"))}, {Send(Ok("unexpected"))}});
    two.AddConnection({{Send(Ok("2"))}});
    std::string proxy = "http://" + one.HostPort();
    TIdHTTP http;
    http.ProxyLookup = [&](const std::string&) { return std::vector<std::string>{proxy}; };
    MemoryStream a, b;
    http.Get("http://site.test/v", a);
    proxy = "http://" + two.HostPort();
    http.Get("http://site.test/v", b);
    EXPECT_EQ(a.Data(), "1");
    EXPECT_EQ(b.Data(), "2");
    EXPECT_EQ(one.Requests().size(), 1u);
    EXPECT_EQ(two.Requests().size(), 1u);
}

// https through a proxy opens with CONNECT, credentials on it; each answer
// that is no tunnel is the proxy's failure, told apart.
TEST(ProxyClient, ConnectAndTheAnswersThatOpenNoTunnel) {
    const std::string connect = "CONNECT secure.test:8443 HTTP/1.1\r\nHost: secure.test:8443\r\n";
    const std::string auth = "Proxy-Authorization: Basic " + Base64("ana:pw") + "\r\n";
    struct Case {
        const char* what;
        std::string credentials;
        Exchange answer;
        std::function<void(const std::exception&)> check;
    };
    const Case cases[] = {
        {"407 without credentials",
         "",
         {Send(Response("HTTP/1.1 407 Proxy Authentication Required",
                        {"Proxy-Authenticate: Basic realm=\"x\"", "Content-Length: 0"}))},
         [](const std::exception& e) {
             const auto* auth = dynamic_cast<const EIdProxyAuthentication*>(&e);
             ASSERT_NE(auth, nullptr);
             EXPECT_FALSE(auth->CredentialsSent);
         }},
        {"401 to wrong credentials",
         "ana:pw@",
         {Send(Response("HTTP/1.0 401 Unauthorized", {"Content-Length: 0"}))},
         [](const std::exception& e) {
             const auto* auth = dynamic_cast<const EIdProxyAuthentication*>(&e);
             ASSERT_NE(auth, nullptr);
             EXPECT_TRUE(auth->CredentialsSent);
         }},
        {"403",
         "",
         {Send(Response("HTTP/1.1 403 Forbidden", {"Content-Length: 0"}))},
         [](const std::exception& e) {
             const auto* refused = dynamic_cast<const EIdProxyRefused*>(&e);
             ASSERT_NE(refused, nullptr);
             EXPECT_EQ(refused->ErrorCode, 403);
             EXPECT_EQ(refused->Destination, "secure.test:8443");
         }},
        {"closed without a word",
         "",
         {Close()},
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const EIdProxyUnreachable*>(&e), nullptr);
         }},
        {"bytes after the answer",
         "",
         {Send("HTTP/1.1 200 Connection established\r\n\r\nnot TLS")},
         [](const std::exception& e) {
             EXPECT_NE(dynamic_cast<const EIdProxyRefused*>(&e), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer proxy;
        proxy.AddConnection({c.answer});
        Proxied client("http://" + c.credentials + proxy.HostPort());
        MemoryStream out;
        try {
            client.http.Get("https://secure.test:8443/v.flv", out);
            ADD_FAILURE() << "no failure";
        } catch (const EIdProxyError& e) {
            EXPECT_EQ(e.Proxy, proxy.HostPort());
            c.check(e);
        }
        ASSERT_EQ(proxy.Received().size(), 1u);
        EXPECT_EQ(proxy.Received()[0], connect + (c.credentials.empty() ? "" : auth) + "\r\n");
    }
}

// A proxy that is not there, and one of a kind the client does not speak:
// nothing is sent, and no failure carries the proxy's password.
TEST(ProxyClient, DeadAndUnsupportedProxies) {
    TIdHTTP http;
    http.ProxyLookup = [](const std::string&) {
        return std::vector<std::string>{"http://u:hunter2@127.0.0.1:9"};
    };
    try {
        http.Head("http://site.test/");
        ADD_FAILURE() << "no failure";
    } catch (const EIdProxyUnreachable& e) {
        EXPECT_EQ(e.Proxy, "127.0.0.1:9");
        EXPECT_THROW(std::rethrow_exception(e.Cause), EIdSocketError);
    }
    http.ProxyLookup = [](const std::string&) {
        return std::vector<std::string>{"socks5://u:hunter2@127.0.0.1:1080", "ftp://x"};
    };
    try {
        http.Head("http://site.test/");
        ADD_FAILURE() << "no failure";
    } catch (const EIdProxyUnsupported& e) {
        EXPECT_EQ(e.Proxy, "127.0.0.1:1080");
        EXPECT_EQ(e.Kind, "socks5");
        EXPECT_EQ(std::string(e.what()).find("hunter2"), std::string::npos);
    }
}

TEST(ChooseProxy, FirstUsableAnswer) {
    const struct {
        std::vector<std::string> answers;
        Proxy want;
    } cases[] = {
        {{}, {}},
        {{"direct://"}, {}},
        {{"DIRECT://", "http://p:1"}, {}},
        {{"socks://s:1", "http://p:3128"}, {"p", 3128, "", ""}},
        {{"http://p"}, {"p", 80, "", ""}},
        {{"http://u%3Ax:p%40ss%zz@p:8080/"}, {"p", 8080, "u:x", "p@ss%zz"}},
        {{"http://user@[::1]:3128"}, {"[::1]", 3128, "user", ""}},
        // Without a scheme, as curl reads a proxy variable.
        {{"p:3128"}, {"p", 3128, "", ""}},
        {{"alice:s%3Acret@p:3128"}, {"p", 3128, "alice", "s:cret"}},
        {{"alice:secret@10.0.0.1:3128/"}, {"10.0.0.1", 3128, "alice", "secret"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseProxy(c.answers), c.want) << ::testing::PrintToString(c.answers);
    EXPECT_THROW(ChooseProxy({"https://p:443"}), EIdProxyUnsupported);
}

// A variable without a scheme gets "http://"; one with a scheme, or unset,
// stays as it is.
TEST(WriteProxySchemes, SchemeLessVariablesBecomeHttp) {
    const struct {
        const char* value;
        const char* want;
    } cases[] = {
        {"p:3128", "http://p:3128"},
        {"alice:secret@p:3128", "http://alice:secret@p:3128"},
        {"10.0.0.1:3128", "http://10.0.0.1:3128"},
        {"[::1]:3128", "http://[::1]:3128"},
        {"http://p:3128", "http://p:3128"},
        {"socks5://p:1080", "socks5://p:1080"},
        {"pac+http://p/proxy.pac", "pac+http://p/proxy.pac"},
        {"", ""},
    };
    for (const auto& c : cases) {
        ::setenv("https_proxy", c.value, 1);
        ::unsetenv("HTTP_PROXY");
        WriteProxySchemes();
        EXPECT_STREQ(std::getenv("https_proxy"), c.want) << c.value;
        EXPECT_EQ(std::getenv("HTTP_PROXY"), nullptr);
    }
    ::unsetenv("https_proxy");
}

// Which desktop's proxy settings apply, by what the session says it is.
TEST(DesktopOfSession, NamesAndSessions) {
    const struct {
        const char* current; // XDG_CURRENT_DESKTOP, null: unset
        const char* session; // DESKTOP_SESSION
        ProxyDesktop want;
    } cases[] = {
        {nullptr, nullptr, ProxyDesktop::None},
        {"GNOME", nullptr, ProxyDesktop::Gnome},
        {"ubuntu:GNOME", "ubuntu", ProxyDesktop::Gnome},
        {"GNOME-Classic:GNOME", nullptr, ProxyDesktop::Gnome},
        {"Budgie:GNOME", nullptr, ProxyDesktop::Gnome},
        {"Unity", nullptr, ProxyDesktop::Gnome},
        {nullptr, "gnome-xorg", ProxyDesktop::Gnome},
        {nullptr, "gnome", ProxyDesktop::Gnome},
        {nullptr, "ubuntu-wayland", ProxyDesktop::Gnome},
        {"KDE", "plasma", ProxyDesktop::Kde},
        {nullptr, "plasmawayland", ProxyDesktop::Kde},
        {nullptr, "/usr/share/xsessions/plasma", ProxyDesktop::Kde},
        // The list comes first, in its own order.
        {"KDE", "gnome", ProxyDesktop::Kde},
        {"XFCE", "xfce", ProxyDesktop::None},
        {"X-Cinnamon", "cinnamon", ProxyDesktop::None},
        {"", "", ProxyDesktop::None},
        {"GNOMEISH", "gnomeish", ProxyDesktop::None},
    };
    for (const auto& c : cases) {
        const auto read = [&](const char* name) -> const char* {
            return std::string_view(name) == "XDG_CURRENT_DESKTOP" ? c.current
                   : std::string_view(name) == "DESKTOP_SESSION"   ? c.session
                                                                   : "unexpected";
        };
        EXPECT_EQ(DesktopOfSession(read), c.want)
            << (c.current ? c.current : "(unset)") << " / " << (c.session ? c.session : "(unset)");
    }
}

TEST(Base64, Rfc4648Vectors) {
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"\xff\xfe", "//4="},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(Base64(in), out) << in;
}

} // namespace
