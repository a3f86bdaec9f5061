// SPDX-License-Identifier: GPL-3.0-or-later
// Downloads through a real forward proxy (tinyproxy), and to addresses that
// must be encoded or converted before they go out. The binary moves itself
// into private network and mount namespaces before any test runs. There the
// program's hosts file knows neither the site nor the video hosts: only the
// proxy, which reads a hosts file of its own, reaches them. Without root or
// tinyproxy every test is skipped.

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

#include "download/download_session.h"
#include "download/http/tests/script_server.h"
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
                                      "127.0.0.6 xn--bcher-kva.test\n";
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
        for (int i = 0; i < 100 && pid_ > 0 && !Connects(kProxyAddress, port_); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    EXPECT_NE(direct.Messages()[0].find("introuvable"), std::string::npos) << direct.Messages()[0];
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
    }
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
