// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads through a real forward proxy (tinyproxy), and to addresses that
// must be encoded or converted before they go out. The binary moves itself
// into private network and mount namespaces before any test runs. There the
// program's hosts file knows neither the site nor the video hosts: only the
// proxy, which reads a hosts file of its own, reaches them. Without root or
// tinyproxy every test is skipped.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "download/download_session.h"
#include "download/http/proxy.h"
#include "download/http/tests/script_server.h"
#include "download/http/tests/silent_server.h"
#include "download/http/tests/test_ca.h"
#include "download/tests/recording_window.h"
#include "tests/support/net_namespace.h"
#include "tests/support/request_head.h"
#include "tests/support/scratch.h"

extern char** environ;

namespace vorlane::download {
namespace {

using namespace vorlane::test;

std::string gNoNamespace; // why there is no namespace, empty when there is one

const std::string kAddress = "http://www.youtube.com/watch?v=QjA5faZF1A8";
constexpr const char* kProxyAddress = "127.0.0.7";
// What the proxy's hosts file knows; the program's knows only the last two.
constexpr const char* kProxyHosts = "127.0.0.1 localhost\n127.0.0.3 site.test\n"
                                    "127.0.0.4 videos.test other.example\n";
constexpr const char* kProgramHosts = "127.0.0.1 localhost\n127.0.0.5 direct.test\n"
                                      "127.0.0.6 xn--bcher-kva.test\n127.0.0.7 proxy.test\n";
constexpr std::int64_t kBodySize = 300000;

std::string Filled(std::int64_t n) {
    std::string s(static_cast<std::size_t>(n), '\0');
    for (std::int64_t i = 0; i < n; ++i)
        s[static_cast<std::size_t>(i)] = FillByte(i);
    return s;
}

bool Connects(const std::string& address, std::uint16_t port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const bool ok = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    if (fd >= 0)
        ::close(fd);
    return ok;
}

// A tinyproxy of its own, with the proxy's hosts file, listening on
// 127.0.0.7:port; with a user, it asks for Basic credentials.
class Tinyproxy {
public:
    Tinyproxy(const ScratchDir& dir, std::uint16_t port, const std::string& user = "",
              const std::string& password = "")
        : port_(port) {
        const std::string tag = std::to_string(port);
        WriteFile(dir / ("proxy-hosts-" + tag), kProxyHosts);
        std::string conf = "Port " + tag + "\nListen " + kProxyAddress +
                           "\nTimeout 30\nMaxClients 20\nLogLevel Info\n";
        if (!user.empty())
            conf += "BasicAuth " + user + " " + password + "\n";
        WriteFile(dir / ("tinyproxy-" + tag + ".conf"), conf);
        const std::string script = "mount --bind '" + dir / ("proxy-hosts-" + tag) +
                                   "' /etc/hosts && exec tinyproxy -d -c '" +
                                   dir / ("tinyproxy-" + tag + ".conf") + "'";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        const std::string log = dir / ("tinyproxy-" + tag + ".log");
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        std::vector<std::string> args = {"unshare", "--mount", "sh", "-c", script};
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        if (posix_spawnp(&pid_, "unshare", &actions, nullptr, argv.data(), environ) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        // A loaded machine may take seconds to start it; one that ended never will.
        for (int i = 0; i < 600 && pid_ > 0 && !Connects(kProxyAddress, port_); ++i) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_)
                pid_ = -1;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Tinyproxy() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    Tinyproxy(const Tinyproxy&) = delete;
    Tinyproxy& operator=(const Tinyproxy&) = delete;

    bool Ready() const { return pid_ > 0 && Connects(kProxyAddress, port_); }
    std::string Url(const std::string& credentials = "") const {
        return "http://" + credentials + kProxyAddress + ":" + std::to_string(port_);
    }

private:
    std::uint16_t port_;
    pid_t pid_ = -1;
};

// The proxy variables for one test, as a user's shell sets them.
class ProxyEnvironment {
public:
    ProxyEnvironment(const std::string& http, const std::string& https,
                     const std::string& noProxy = "") {
        Set("http_proxy", http);
        Set("https_proxy", https);
        Set("no_proxy", noProxy);
    }
    ~ProxyEnvironment() {
        for (const char* name : {"http_proxy", "https_proxy", "no_proxy"})
            ::unsetenv(name);
    }
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static void Set(const char* name, const std::string& value) {
        if (value.empty())
            ::unsetenv(name);
        else
            ::setenv(name, value.c_str(), 1);
    }
};

// One click of the download button, for the site at siteHost:80.
struct Click {
    explicit Click(const std::string& siteHost) : session(window, siteHost, 80) {
        window.address = kAddress;
        window.savePath = dir / "clip.flv";
        session.IdHTTP.ReadTimeout = 5000; // a stalled test ends
        session.IdHTTP.ConnectTimeout = 5000;
    }
    // What the boxes said, in order.
    std::vector<std::string> Messages() const {
        std::vector<std::string> out;
        for (const std::string& line : window.log)
            if (line.starts_with("message "))
                out.push_back(line.substr(8));
        return out;
    }
    std::string File() const { return ReadFile(dir / "clip.flv"); }

    ScratchDir dir{"vorlane-proxy"};
    RecordingWindow window;
    DownloadSession session;
};

std::string Header(const std::string& request, const std::string& name) {
    const std::size_t at = request.find("\r\n" + name + ": ");
    if (at == std::string::npos)
        return {};
    const std::size_t start = at + 4 + name.size();
    return request.substr(start, request.find("\r\n", start) - start);
}

void AnswerLookup(ScriptServer& site, const std::string& location) {
    site.AddConnection(
        {{Send(Response("HTTP/1.1 303 See Other",
                        {"Location: " + location, "Content-Length: 0", "Connection: close"}))}});
}

void ServeVideo(ScriptServer& videos) {
    videos.AddConnection(
        {{Send(Response("HTTP/1.1 200 OK", {"Content-Length: " + std::to_string(kBodySize)})),
          Fill(kBodySize)}});
}

class ProxyTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gNoNamespace.empty())
            GTEST_SKIP() << "no private namespace here: " << gNoNamespace;
        WriteFile(scratch / "hosts", kProgramHosts);
        hosts.emplace(scratch / "hosts", "/etc/hosts");
        if (!hosts->Error().empty())
            GTEST_SKIP() << hosts->Error();
    }
    // A proxy that is running, or the test is skipped.
    Tinyproxy& StartProxy(std::uint16_t port, const std::string& user = "",
                          const std::string& password = "") {
        proxies.push_back(std::make_unique<Tinyproxy>(scratch, port, user, password));
        return *proxies.back();
    }

    ScratchDir scratch{"vorlane-proxy-ns"};
    std::optional<BindFile> hosts;
    std::vector<std::unique_ptr<Tinyproxy>> proxies;
};

#define REQUIRE_READY(proxy)                                                                       \
    if (!(proxy).Ready())                                                                          \
    GTEST_SKIP() << "tinyproxy did not start (is it installed?)"

// The lookup, then the transfer over http and over https, all through the
// proxy; the body arrives byte for byte. Without the proxy the site's name
// is not even found.
TEST_F(ProxyTest, LookupAndTransfersGoThroughTheProxy) {
    Tinyproxy& proxy = StartProxy(3128);
    REQUIRE_READY(proxy);
    const TlsFiles tls = TestCa::Trusted().Files(Certificate::OtherName);
    for (const bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "https" : "http");
        ScriptServer site("127.0.0.3", 80);
        std::optional<ScriptServer> videos;
        if (secure)
            videos.emplace(tls, "127.0.0.4", 443);
        else
            videos.emplace("127.0.0.4", 80);
        const std::string videoHost = secure ? "other.example" : "videos.test";
        const std::string location =
            (secure ? "https://" : "http://") + videoHost + "/v.flv?sig=a%2Fb";
        AnswerLookup(site, location);
        ServeVideo(*videos);
        {
            ProxyEnvironment env(proxy.Url(), proxy.Url());
            Click click("site.test");
            click.session.SpeedButton1Click();
            EXPECT_EQ(click.Messages(), std::vector<std::string>{});
            EXPECT_TRUE(click.File() == Filled(kBodySize)) << "the file differs from the body";
        }
        ASSERT_EQ(site.Requests().size(), 1u) << ::testing::PrintToString(site.Requests());
        ASSERT_EQ(videos->Requests().size(), 1u) << ::testing::PrintToString(videos->Requests());
        const std::string lookup = site.Requests()[0];
        EXPECT_TRUE(RequestLine(lookup).starts_with("HEAD /get_video?video_id=QjA5faZF1A8 HTTP/1."))
            << lookup;
        EXPECT_EQ(Header(lookup, "Host"), "site.test");
        EXPECT_NE(Header(lookup, "Via"), "") << "the lookup did not pass the proxy";
        const std::string transfer = videos->Requests()[0];
        if (secure) {
            // The tunnel carries our request unchanged, and TLS names the video host.
            EXPECT_EQ(transfer, ExpectedRequest("GET", "/v.flv?sig=a%2Fb", videoHost));
            EXPECT_EQ(videos->ServerNames(), std::vector<std::string>{videoHost});
        } else {
            EXPECT_TRUE(RequestLine(transfer).starts_with("GET /v.flv?sig=a%2Fb HTTP/1."))
                << transfer;
            EXPECT_EQ(Header(transfer, "Host"), videoHost);
            EXPECT_NE(Header(transfer, "Via"), "") << "the transfer did not pass the proxy";
        }
    }
    // The same click without a proxy: the program alone cannot find the site.
    ScriptServer site("127.0.0.3", 80);
    Click direct("site.test");
    direct.session.SpeedButton1Click();
    ASSERT_EQ(direct.Messages().size(), 1u);
    // No name server answers inside the namespace: told as its silence.
    EXPECT_TRUE(direct.Messages()[0].starts_with(
        "Impossible de joindre le serveur site.test\u00A0: le serveur de noms (DNS) ne répond pas"))
        << direct.Messages()[0];
    EXPECT_EQ(site.ConnectionCount(), 0u);
}

// A host in no_proxy is reached directly, though the proxy named is dead.
TEST_F(ProxyTest, NoProxyBypassesIt) {
    ScriptServer site("127.0.0.5", 80);
    AnswerLookup(site, "http://direct.test/v.flv");
    ServeVideo(site);
    ProxyEnvironment env("http://127.0.0.7:3999", "http://127.0.0.7:3999", "localhost,direct.test");
    Click click("direct.test");
    click.session.SpeedButton1Click();
    EXPECT_EQ(click.Messages(), std::vector<std::string>{});
    EXPECT_TRUE(click.File() == Filled(kBodySize));
    ASSERT_EQ(site.Requests().size(), 2u);
    EXPECT_EQ(site.Requests()[1], ExpectedRequest("GET", "/v.flv", "direct.test"));
}

// A proxy that asks for credentials: none, wrong ones, right ones, over
// http (absolute form) and https (CONNECT). The password is never shown.
TEST_F(ProxyTest, CredentialsAndTheirRefusals) {
    Tinyproxy& proxy = StartProxy(3129, "ana", "s3cret.w0rd");
    REQUIRE_READY(proxy);
    const std::string asking = "Le serveur mandataire (proxy) 127.0.0.7:3129 demande un nom "
                               "d’utilisateur et un mot de passe (erreur 407).\r\n";
    const std::string refusing =
        "Le serveur mandataire (proxy) 127.0.0.7:3129 a refusé le nom "
        "d’utilisateur ou le mot de passe de son adresse (erreur 407).\r\n";
    const std::string right = "ana:s3cret%2Ew0rd@", wrong = "ana:guess%2Ew0rd@";
    const struct {
        const char* what;
        std::string http, https;
        std::optional<std::string> opening; // none: the video arrives
    } cases[] = {
        {"none, http", proxy.Url(), proxy.Url(), asking},
        {"none, https tunnel", proxy.Url(right), proxy.Url(), asking},
        {"wrong, https tunnel", proxy.Url(right), proxy.Url(wrong), refusing},
        {"right", proxy.Url(right), proxy.Url(right), std::nullopt},
    };
    const TlsFiles tls = TestCa::Trusted().Files(Certificate::OtherName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer site("127.0.0.3", 80);
        ScriptServer videos(tls, "127.0.0.4", 443);
        AnswerLookup(site, "https://other.example/v.flv");
        ServeVideo(videos);
        ProxyEnvironment env(c.http, c.https);
        Click click("site.test");
        click.session.SpeedButton1Click();
        for (const std::string& line : click.window.log)
            for (const char* secret : {"s3cret", "guess", "w0rd"})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        if (!c.opening) {
            EXPECT_EQ(click.Messages(), std::vector<std::string>{});
            EXPECT_TRUE(click.File() == Filled(kBodySize));
            ASSERT_EQ(videos.Requests().size(), 1u);
            EXPECT_EQ(videos.Requests()[0], ExpectedRequest("GET", "/v.flv", "other.example"));
            continue;
        }
        ASSERT_EQ(click.Messages().size(), 1u);
        EXPECT_TRUE(click.Messages()[0].starts_with(*c.opening)) << click.Messages()[0];
        EXPECT_EQ(videos.Requests().size(), 0u);
        EXPECT_FALSE(std::filesystem::exists(click.dir / "clip.flv")) << "a file without a byte";
    }
}

// Each spelling of the proxy variables, with and without "http://", by
// address and by name, with the right password and a wrong one: a variable
// without a scheme names an http proxy, as curl reads it, and no text ever
// shows the password. A wrong one goes in https_proxy, for the tunnel:
// tinyproxy answers it with 401 on a plain request.
TEST_F(ProxyTest, EachSpellingOfTheVariable) {
    Tinyproxy& proxy = StartProxy(3130, "ana", "s3cret.w0rd");
    REQUIRE_READY(proxy);
    const std::string asking = "Le serveur mandataire (proxy) 127.0.0.7:3130 demande un nom "
                               "d’utilisateur et un mot de passe (erreur 407).\r\n";
    const std::string refusing = "a refusé le nom d’utilisateur ou le mot de passe de son "
                                 "adresse (erreur 407).\r\n";
    const struct {
        std::string http, https;
        std::optional<std::string> opening; // none: the video arrives
    } cases[] = {
        {"ana:s3cret.w0rd@127.0.0.7:3130", "ana:s3cret.w0rd@127.0.0.7:3130", std::nullopt},
        {"http://ana:s3cret.w0rd@127.0.0.7:3130", "http://ana:s3cret.w0rd@127.0.0.7:3130",
         std::nullopt},
        {"ana:s3cret.w0rd@proxy.test:3130", "ana:s3cret.w0rd@proxy.test:3130", std::nullopt},
        {"http://ana:s3cret%2Ew0rd@proxy.test:3130/", "ana:s3cret%2Ew0rd@proxy.test:3130/",
         std::nullopt},
        {"127.0.0.7:3130", "127.0.0.7:3130", asking},
        {"ana:s3cret.w0rd@127.0.0.7:3130", "ana:guess.w0rd@127.0.0.7:3130",
         "Le serveur mandataire (proxy) 127.0.0.7:3130 " + refusing},
        {"ana:s3cret.w0rd@proxy.test:3130", "http://ana:guess.w0rd@proxy.test:3130",
         "Le serveur mandataire (proxy) proxy.test:3130 " + refusing},
    };
    const TlsFiles tls = TestCa::Trusted().Files(Certificate::OtherName);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.http + " / " + c.https);
        ScriptServer site("127.0.0.3", 80);
        ScriptServer videos(tls, "127.0.0.4", 443);
        AnswerLookup(site, "https://other.example/v.flv");
        ServeVideo(videos);
        ProxyEnvironment env(c.http, c.https);
        Click click("site.test");
        click.session.SpeedButton1Click();
        for (const std::string& line : click.window.log)
            for (const char* secret : {"s3cret", "guess", "w0rd"})
                EXPECT_EQ(line.find(secret), std::string::npos) << line;
        // Only the proxy sees a request without credentials.
        EXPECT_EQ(site.Requests().size(), c.opening == asking ? 0u : 1u);
        if (!c.opening) {
            EXPECT_EQ(click.Messages(), std::vector<std::string>{});
            EXPECT_TRUE(click.File() == Filled(kBodySize));
            EXPECT_EQ(videos.Requests().size(), 1u);
            continue;
        }
        ASSERT_EQ(click.Messages().size(), 1u);
        EXPECT_TRUE(click.Messages()[0].starts_with(*c.opening)) << click.Messages()[0];
        EXPECT_EQ(videos.Requests().size(), 0u);
    }
}

// libproxy's configuration names a PAC file on a server that accepts and
// never answers. The click's idle turns keep coming while it waits; the
// user's cancel ends the click at once, without a box; the lookup's limit
// ends it with a box that says what to check. The gaps are judged against
// the wait itself: a frozen loop would show one as long as the whole wait.
class SilentPacTest : public ProxyTest {
protected:
    void SetUp() override {
        ProxyTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NE(pac.Port(), 0);
        {
            ProxyEnvironment probe("http://127.0.0.7:1", "http://127.0.0.7:1");
            if (http::SystemProxies("http://site.test/") !=
                std::vector<std::string>{"http://127.0.0.7:1"})
                GTEST_SKIP() << "libproxy reads a desktop's settings here, not the variables";
        }
        const std::string pacUrl = "pac+http://127.0.0.1:" + std::to_string(pac.Port()) + "/p.pac";
        env.emplace(pacUrl, pacUrl);
        click.session.SetIdle([this] {
            idles.push_back(std::chrono::steady_clock::now());
            if (cancelAt != 0 && idles.size() == cancelAt)
                click.session.Cancel(); // what Escape and "Annuler" do
        });
    }
    std::chrono::steady_clock::duration LongestGap(std::chrono::steady_clock::time_point start,
                                                   std::chrono::steady_clock::time_point end) {
        std::chrono::steady_clock::duration longest{};
        auto last = start;
        for (const auto& t : idles) {
            longest = std::max(longest, t - last);
            last = t;
        }
        return std::max(longest, end - last);
    }

    SilentServer pac;
    std::optional<ProxyEnvironment> env;
    Click click{"site.test"};
    std::vector<std::chrono::steady_clock::time_point> idles;
    std::size_t cancelAt = 0; // the idle turn in which the user cancels; 0: none
};

TEST_F(SilentPacTest, CancelEndsTheWaitAtOnce) {
    click.session.IdHTTP.ProxyLookupTimeout = 60000;
    cancelAt = 3;
    click.session.SpeedButton1Click();
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_GE(pac.Accepted(), 1) << "libproxy never asked the PAC server";
    ASSERT_EQ(idles.size(), 3u) << "the click went on after the cancel";
    // Generous, far below the lookup's limit: a wait that held on to the
    // lookup would not end while the server holds it.
    EXPECT_LT(ended - idles.back(), std::chrono::seconds(5));
    EXPECT_EQ(click.Messages(), std::vector<std::string>{});
    EXPECT_EQ(click.window.log.back(), "enable");
    EXPECT_NE(std::find(click.window.log.begin(), click.window.log.end(),
                        "text " + std::string(kCancelledText)),
              click.window.log.end());
    EXPECT_FALSE(std::filesystem::exists(click.dir / "clip.flv"));
}

TEST_F(SilentPacTest, LimitIsToldWithWhatToCheck) {
    click.session.IdHTTP.ProxyLookupTimeout = 3000;
    const auto start = std::chrono::steady_clock::now();
    click.session.SpeedButton1Click();
    const auto ended = std::chrono::steady_clock::now();
    EXPECT_GE(pac.Accepted(), 1) << "libproxy never asked the PAC server";
    EXPECT_GE(ended - start, std::chrono::milliseconds(3000));
    EXPECT_LT(LongestGap(start, ended), std::chrono::milliseconds(1500))
        << idles.size() << " idle turns";
    EXPECT_EQ(click.Messages(),
              std::vector<std::string>{
                  "La configuration automatique du proxy (fichier PAC ou recherche WPAD) ne "
                  "répond pas\u00A0: Vorlane ne sait pas par où passer pour joindre le serveur "
                  "site.test.\r\nVérifiez l’adresse de configuration automatique dans les "
                  "réglages de proxy de votre bureau, ou les variables http_proxy et "
                  "https_proxy, ou demandez-la à l’administrateur de votre réseau."});
    EXPECT_FALSE(std::filesystem::exists(click.dir / "clip.flv"));
}

// A proxy that is not there, and one of a kind the client does not speak.
TEST_F(ProxyTest, DeadAndUnsupportedProxiesAreToldAsSuch) {
    ScriptServer site("127.0.0.3", 80);
    const struct {
        const char* what;
        std::string proxy;
        std::string opening;
    } cases[] = {
        {"dead", "http://127.0.0.7:3999",
         "Impossible de joindre le serveur mandataire (proxy) 127.0.0.7:3999\u00A0: il a refusé "
         "la connexion.\r\n"},
        {"socks", "socks5://127.0.0.7:1080",
         "Le serveur mandataire (proxy) 127.0.0.7:1080 est de type «\u00A0socks5\u00A0», que "
         "Vorlane ne prend pas en charge\u00A0: seuls les proxys http le sont.\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ProxyEnvironment env(c.proxy, c.proxy);
        Click click("site.test");
        click.session.SpeedButton1Click();
        ASSERT_EQ(click.Messages().size(), 1u);
        EXPECT_TRUE(click.Messages()[0].starts_with(c.opening)) << click.Messages()[0];
    }
    EXPECT_EQ(site.ConnectionCount(), 0u);
}

// Redirect addresses as a browser sends them: escaped, without dot
// segments, an international host by its A-label (which only the hosts
// file knows). The lookup is answered by direct.test.
TEST_F(ProxyTest, RedirectAddressesGoOutAsBrowsersSendThem) {
    const struct {
        const char* what;
        std::string location;
        std::string target, host;
    } cases[] = {
        {"space", "http://direct.test/a b.flv", "/a%20b.flv", "direct.test"},
        {"non-ASCII path and query", "http://direct.test/vid\xC3\xA9o.flv?t=\xC3\xA0",
         "/vid%C3%A9o.flv?t=%C3%A0", "direct.test"},
        {"dot segments past the root", "http://direct.test/x/../../v", "/v", "direct.test"},
        {"relative with dots", "../videos/./c.flv", "/videos/c.flv", "direct.test"},
        {"escapes kept", "/a%20b%2F.flv", "/a%20b%2F.flv", "direct.test"},
        {"international name",
         "http://b\xC3\xBC"
         "cher.test/v",
         "/v", "xn--bcher-kva.test"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptServer site("127.0.0.5", 80);
        ScriptServer cdn("127.0.0.6", 80);
        AnswerLookup(site, c.location);
        ServeVideo(c.host == "direct.test" ? site : cdn);
        Click click("direct.test");
        click.session.SpeedButton1Click();
        EXPECT_EQ(click.Messages(), std::vector<std::string>{});
        EXPECT_TRUE(click.File() == Filled(kBodySize));
        const std::vector<std::string> got =
            c.host == "direct.test" ? site.Requests() : cdn.Requests();
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.back(), ExpectedRequest("GET", c.target, c.host));
    }
    // A name that has no A-label is told, naming it as the server wrote it.
    ScriptServer site("127.0.0.5", 80);
    AnswerLookup(site, "http://bad\xE2\x80\xAEname.test/v");
    Click click("direct.test");
    click.session.SpeedButton1Click();
    ASSERT_EQ(click.Messages().size(), 1u);
    EXPECT_EQ(click.Messages()[0],
              "Le serveur direct.test renvoie vers un nom de serveur qui n’est pas valable\u00A0:"
              "\r\nbad\xE2\x80\xAEname.test\r\nLe problème vient du site\u00A0: réessayez plus "
              "tard.");
}

} // namespace
} // namespace vorlane::download

int main(int argc, char** argv) {
    // Before any thread starts: the namespaces are the process's own.
    vorlane::download::gNoNamespace = vorlane::test::MakeNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
