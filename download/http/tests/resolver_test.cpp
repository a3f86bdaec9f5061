// SPDX-License-Identifier: GPL-3.0-or-later
// Host name lookups against a name server of our own. The binary moves
// itself into private network and mount namespaces before any test runs,
// brings loopback up there and bind-mounts its own resolv.conf, hosts and
// nsswitch.conf over the system's; where no namespace can be made (not
// root), every test is skipped.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/tests/idle_gaps.h"
#include "download/http/tests/script_server.h"
#include "download/http/tests/tcp_table.h"
#include "tests/support/net_namespace.h"
#include "tests/support/scratch.h"

using namespace vorlane::http;
using namespace vorlane::test;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

std::string gNoNamespace; // why there is no namespace, empty when there is one

// A name server on 127.0.0.1:53, over UDP and TCP. Silent, it reads every
// query and never answers; with an answer, it replies to each A query after
// a delay with that one address.
class NameServer {
public:
    explicit NameServer(std::string answer = "", milliseconds delay = milliseconds(0))
        : answer_(std::move(answer)), delay_(delay) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(53);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        udp_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        tcp_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::pipe2(stop_, O_CLOEXEC) != 0 ||
            ::bind(udp_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::bind(tcp_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(tcp_, 8) != 0) {
            error_ = Errno("name server");
            return;
        }
        thread_ = std::thread([this] { Run(); });
    }
    ~NameServer() {
        if (thread_.joinable()) {
            [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {udp_, tcp_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    NameServer(const NameServer&) = delete;
    NameServer& operator=(const NameServer&) = delete;

    const std::string& Error() const { return error_; }
    // Queries that arrived, over UDP and TCP.
    int Queries() const { return queries_; }

private:
    void Run() {
        std::vector<int> streams;
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {udp_, POLLIN, 0}, {tcp_, POLLIN, 0}};
            for (int s : streams)
                fds.push_back({s, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents)
                break;
            if (fds[1].revents & POLLIN)
                Datagram();
            if (fds[2].revents & POLLIN)
                if (int s = ::accept4(tcp_, nullptr, nullptr, SOCK_CLOEXEC); s >= 0)
                    streams.push_back(s);
            for (std::size_t i = 3; i < fds.size(); ++i) {
                if (!fds[i].revents)
                    continue;
                char buf[512];
                if (::recv(fds[i].fd, buf, sizeof buf, 0) > 0)
                    ++queries_;
            }
        }
        for (int s : streams)
            ::close(s);
    }

    void Datagram() {
        unsigned char q[512];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        ssize_t n = ::recvfrom(udp_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 12)
            return;
        ++queries_;
        if (answer_.empty())
            return;
        // Header, then one question: its name's labels, type and class.
        std::size_t end = 12;
        while (end < static_cast<std::size_t>(n) && q[end] != 0)
            end += q[end] + 1;
        end += 5;
        if (end > static_cast<std::size_t>(n))
            return;
        const bool typeA = q[end - 4] == 0 && q[end - 3] == 1;
        std::string r(reinterpret_cast<char*>(q), end);
        r[2] = static_cast<char>(0x81); // a response, recursion desired
        r[3] = static_cast<char>(0x80); // recursion available, no error
        r[7] = typeA ? 1 : 0;           // answers
        r[8] = r[9] = r[10] = r[11] = 0;
        if (typeA) {
            // The question's name by pointer, A, IN, a minute to live, 4 bytes.
            r += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
            in_addr a{};
            ::inet_pton(AF_INET, answer_.c_str(), &a);
            r.append(reinterpret_cast<char*>(&a), 4);
        }
        std::this_thread::sleep_for(delay_);
        ::sendto(udp_, r.data(), r.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }

    std::string answer_;
    milliseconds delay_;
    int udp_ = -1, tcp_ = -1;
    int stop_[2] = {-1, -1};
    std::atomic<int> queries_{0};
    std::string error_;
    std::thread thread_;
};

std::size_t Entries(const char* folder) {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(folder))
        ++n;
    return n;
}
std::size_t Threads() {
    return Entries("/proc/self/task");
}
std::size_t Descriptors() {
    return Entries("/proc/self/fd");
}

// Waits up to limit for done to hold.
bool Eventually(const std::function<bool()>& done, milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// Packets to an address and port that go nowhere, through nftables in the
// test's own network namespace: a connect there waits for an answer that
// never comes.
class Blackhole {
public:
    Blackhole(const std::vector<std::string>& addresses, std::uint16_t port) {
        if (std::system("command -v nft >/dev/null 2>&1") != 0) {
            error_ = "nft is not installed (Debian package nftables)";
            return;
        }
        std::string script = "add table inet vorlane_test\n"
                             "add chain inet vorlane_test out "
                             "{ type filter hook output priority 0; }\n";
        for (const std::string& address : addresses)
            script += "add rule inet vorlane_test out ip daddr " + address + " tcp dport " +
                      std::to_string(port) + " drop\n";
        const std::string file = "/tmp/vorlane-nft-" + std::to_string(::getpid());
        std::ofstream(file) << script;
        if (std::system(("nft -f " + file).c_str()) != 0)
            error_ = "nft could not load its rules";
        std::filesystem::remove(file);
    }
    ~Blackhole() {
        if (error_.empty()) [[maybe_unused]]
            int rc = std::system("nft delete table inet vorlane_test");
    }
    Blackhole(const Blackhole&) = delete;
    Blackhole& operator=(const Blackhole&) = delete;
    const std::string& Error() const { return error_; }

private:
    std::string error_;
};

// Sockets of this namespace still trying to connect to 127.0.0.1:port.
int ConnectsInProgress(std::uint16_t port) {
    return SocketsTo(port, kSynSent);
}

// The addresses of host, in the resolver's order.
std::vector<std::string> Addresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    std::vector<std::string> out;
    if (::getaddrinfo(host.c_str(), "80", &hints, &list) != 0)
        return out;
    for (addrinfo* a = list; a; a = a->ai_next) {
        char text[INET6_ADDRSTRLEN] = "";
        const void* where =
            a->ai_family == AF_INET
                ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
        ::inet_ntop(a->ai_family, where, text, sizeof text);
        out.push_back(text);
    }
    ::freeaddrinfo(list);
    return out;
}

// The system's resolver, made ours: a name server on loopback that waits
// resolverSeconds for each answer, known.test and two.test in the hosts file.
class Lookup : public ::testing::Test {
protected:
    void SetUp() override {
        if (!gNoNamespace.empty())
            GTEST_SKIP() << "no private namespace here: " << gNoNamespace;
    }
    void Use(int resolverSeconds) {
        Write("resolv.conf", "nameserver 127.0.0.1\noptions timeout:" +
                                 std::to_string(resolverSeconds) + " attempts:1\n");
        Write("hosts", "127.0.0.1 localhost\n127.0.0.2 known.test\n"
                       "127.0.0.3 two.test\n127.0.0.2 two.test\n"
                       "127.0.0.1 race.test\n127.0.0.2 race.test\n");
        Write("nsswitch.conf", "hosts: files dns\n");
        for (const char* name : {"resolv.conf", "hosts", "nsswitch.conf"}) {
            binds_.push_back(
                std::make_unique<BindFile>((dir_ / name).string(), std::string("/etc/") + name));
            ASSERT_EQ(binds_.back()->Error(), "");
        }
    }
    void TearDown() override { binds_.clear(); }
    void Write(const std::string& name, const std::string& text) {
        std::ofstream(dir_ / name) << text;
    }

    // Runs call, with the idle times of http recorded.
    template <typename E> std::string Fails(TIdHTTP& http, const std::string& url) {
        idles_.clear();
        http.OnIdle = [this] { idles_.push_back(Clock::now()); };
        start_ = Clock::now();
        try {
            http.Head(url);
        } catch (const E& e) {
            stop_ = Clock::now();
            return e.what();
        } catch (const std::exception& e) {
            stop_ = Clock::now();
            ADD_FAILURE() << url << ": wrong failure: " << e.what();
            return e.what();
        }
        stop_ = Clock::now();
        ADD_FAILURE() << url << ": no failure";
        return "";
    }
    milliseconds Took() const { return std::chrono::duration_cast<milliseconds>(stop_ - start_); }
    milliseconds LongestIdleGap() const {
        return vorlane::test::LongestIdleGap(start_, idles_, stop_);
    }

    // Before the binds, so that they go first.
    ScratchDir scratch_{"vorlane-resolver"};
    const std::filesystem::path dir_ = scratch_.path();
    std::vector<std::unique_ptr<BindFile>> binds_;
    std::vector<Clock::time_point> idles_;
    Clock::time_point start_, stop_;
};

// The resolver's own time runs out first: told as the name server's
// silence, not as a name that does not exist. That time is longer than the
// idle gap bound: a loop that waits it out without calling back fails.
TEST_F(Lookup, SilentServerOutlastedByTheConnectLimit) {
    Use(3);
    NameServer dns;
    ASSERT_EQ(dns.Error(), "");
    TIdHTTP http;
    http.ConnectTimeout = 20000;
    std::string why = Fails<EIdNameServerTimeout>(http, "http://silent.example/get_video");
    EXPECT_NE(why.find("Could not resolve host \"silent.example\""), std::string::npos) << why;
    EXPECT_GE(dns.Queries(), 1);
    EXPECT_GE(Took(), milliseconds(2900));
    EXPECT_LT(Took(), milliseconds(15000));
    EXPECT_GE(idles_.size(), 3u);
    EXPECT_LE(LongestIdleGap(), kIdleGapBound) << "between idle calls";
}

TEST_F(Lookup, ConnectLimitCutsASilentLookupAndTheNextCallWorks) {
    Use(5);
    NameServer dns;
    ASSERT_EQ(dns.Error(), "");
    ScriptServer site("127.0.0.2");
    site.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 0"}))}});
    const std::size_t threads = Threads(), descriptors = Descriptors();

    TIdHTTP http;
    // Longer than the idle gap bound, and half the name server's time.
    http.ConnectTimeout = 2500;
    Fails<EIdNameServerTimeout>(http, "http://silent.example/get_video");
    EXPECT_GE(Took(), milliseconds(2500));
    EXPECT_LT(Took(), milliseconds(5000)) << "the lookup's own time, not the limit";
    EXPECT_LE(LongestIdleGap(), kIdleGapBound) << "between idle calls";
    EXPECT_GE(dns.Queries(), 1);
    EXPECT_EQ(Threads(), threads + 1) << "the abandoned lookup runs on";

    // Right after: a name that the hosts file knows, while the other lookup waits.
    http.Head("http://known.test:" + std::to_string(site.Port()) + "/next");
    ASSERT_EQ(site.Requests().size(), 1u);
    EXPECT_NE(site.Requests()[0].find("Host: known.test:"), std::string::npos);
    http.Disconnect();

    // The abandoned lookup ends with the name server's time, and takes its
    // thread and descriptor with it.
    EXPECT_TRUE(Eventually([&] { return Threads() == threads; }, milliseconds(20000)))
        << Threads() << " threads, " << threads << " before";
    EXPECT_TRUE(Eventually([&] { return Descriptors() == descriptors; }, milliseconds(1000)))
        << Descriptors() << " descriptors, " << descriptors << " before";
}

TEST_F(Lookup, LateAnswerOfAnAbandonedLookupIsNeverUsed) {
    Use(5);
    // The answer would lead to a site that answers 200.
    NameServer dns("127.0.0.2", milliseconds(3000));
    ASSERT_EQ(dns.Error(), "");
    ScriptServer site("127.0.0.2", 8080);
    const std::size_t threads = Threads();
    {
        TIdHTTP http;
        http.ConnectTimeout = 500;
        Fails<EIdConnectTimeout>(http, "http://late.example:8080/");
        // The program closes with the lookup still waiting.
    }
    EXPECT_TRUE(Eventually([&] { return Threads() == threads; }, milliseconds(20000)));
    EXPECT_EQ(site.ConnectionCount(), 0u);
    EXPECT_GE(dns.Queries(), 1);
}

// Run as a test of its own, the process ends here with the lookup still
// waiting, as when the program closes: the sanitizers see that exit.
TEST_F(Lookup, ClientGoneWhileItsLookupWaits) {
    Use(5);
    NameServer dns;
    ASSERT_EQ(dns.Error(), "");
    const std::size_t threads = Threads();
    const auto start = Clock::now();
    {
        TIdHTTP http;
        http.ConnectTimeout = 300;
        Fails<EIdConnectTimeout>(http, "http://silent.example/");
    }
    EXPECT_LT(Clock::now() - start, milliseconds(3000)) << "the client waited for its lookup";
    EXPECT_EQ(Threads(), threads + 1);
}

TEST_F(Lookup, OneLimitForLookupAndConnect) {
    Use(5);
    // The lookup takes most of the limit; the address it gives never accepts.
    // One limit ends at 3 s, a second one begun after the lookup at 5.4 s.
    NameServer dns("127.0.0.2", milliseconds(2400));
    ASSERT_EQ(dns.Error(), "");
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(8081);
    ::inet_pton(AF_INET, "127.0.0.2", &sa.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ::listen(listener, 0);
    // One connection fills the backlog; a second one's handshake hangs.
    int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler, reinterpret_cast<sockaddr*>(&sa), sizeof sa);

    TIdHTTP http;
    http.ConnectTimeout = 3000;
    Fails<EIdConnectTimeout>(http, "http://slow.example:8081/");
    EXPECT_GE(dns.Queries(), 1);
    EXPECT_GE(Took(), milliseconds(3000));
    EXPECT_LT(Took(), milliseconds(5000)) << "a second limit began after the lookup";
    ::close(filler);
    ::close(listener);
}

TEST_F(Lookup, LiteralsAndHostsFileNeverAskTheNameServer) {
    Use(5);
    NameServer dns;
    ASSERT_EQ(dns.Error(), "");
    ScriptServer second("127.0.0.2");
    for (int i = 0; i < 3; ++i)
        second.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 0"}))}});
    TIdHTTP http;
    const std::string port = ":" + std::to_string(second.Port());
    http.Head("http://127.0.0.2" + port + "/literal");
    http.Disconnect();
    // two.test lists 127.0.0.3 first, where nothing listens; the next address is tried.
    http.Head("http://two.test" + port + "/second-address");
    http.Disconnect();
    EXPECT_EQ(second.Requests().size(), 2u);

    try {
        ScriptServer six("::1");
        six.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 0"}))}});
        http.Head(six.Url("/six"));
        EXPECT_EQ(six.Requests().size(), 1u);
    } catch (const std::runtime_error& e) {
        ADD_FAILURE() << "IPv6 loopback: " << e.what();
    }
    EXPECT_EQ(dns.Queries(), 0);
}

// race.test is 127.0.0.1, whose packets go nowhere, then 127.0.0.2, which
// answers: the second is tried 250 ms into the first and wins, long before
// the connect limit.
TEST_F(Lookup, AddressThatSwallowsPacketsIsOvertakenByTheNext) {
    Use(5);
    ASSERT_EQ(Addresses("race.test"), (std::vector<std::string>{"127.0.0.1", "127.0.0.2"}))
        << "the resolver's order is not the one this test needs";
    ScriptServer second("127.0.0.2");
    second.AddConnection({{Send(Response("HTTP/1.1 200 OK", {"Content-Length: 0"}))}});
    Blackhole hole({"127.0.0.1"}, second.Port());
    if (!hole.Error().empty())
        GTEST_SKIP() << hole.Error();

    TIdHTTP http;
    http.ConnectTimeout = 20000;
    idles_.clear();
    http.OnIdle = [this] { idles_.push_back(Clock::now()); };
    start_ = Clock::now();
    ASSERT_NO_THROW(http.Head("http://race.test:" + std::to_string(second.Port()) + "/"));
    stop_ = Clock::now();
    EXPECT_LT(Took(), milliseconds(10000));
    EXPECT_FALSE(idles_.empty());
    EXPECT_EQ(second.Requests().size(), 1u);
    EXPECT_EQ(ConnectsInProgress(second.Port()), 0) << "the attempt that lost was left open";
}

// With every address swallowing packets, the one connect limit covers all
// the attempts, and the idle callback runs throughout.
TEST_F(Lookup, ConnectLimitCoversEveryAttempt) {
    Use(5);
    constexpr std::uint16_t kPort = 8082;
    Blackhole hole({"127.0.0.1", "127.0.0.2"}, kPort);
    if (!hole.Error().empty())
        GTEST_SKIP() << hole.Error();
    TIdHTTP http;
    // Longer than the idle gap bound; one limit after the other would end at 5 s.
    http.ConnectTimeout = 2500;
    Fails<EIdConnectTimeout>(http, "http://race.test:" + std::to_string(kPort) + "/");
    EXPECT_GE(Took(), milliseconds(2500));
    EXPECT_LT(Took(), milliseconds(4500)) << "each attempt had a limit of its own";
    EXPECT_LE(LongestIdleGap(), kIdleGapBound) << "between idle calls";
    EXPECT_EQ(ConnectsInProgress(kPort), 0);
}

} // namespace

int main(int argc, char** argv) {
    // Before any thread starts: the namespaces are the process's own.
    gNoNamespace = MakeNamespace();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
