// SPDX-License-Identifier: GPL-3.0-or-later
// The proxy lookup beside the waiting call, through libproxy itself: its
// configuration names a PAC file on a server that accepts and never
// answers (http_proxy=pac+http://...). The caller's idle callback keeps
// coming, a throw from it ends the wait at once, and the limit ends it with
// a failure of its own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "download/http/id_http.h"
#include "download/http/proxy.h"
#include "download/http/tests/silent_server.h"

using namespace vorlane::http;
using namespace vorlane::test;
using Clock = std::chrono::steady_clock;

namespace {

struct Cancelled {};

class ProxyLookupTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(pac.Port(), 0);
        // A desktop's settings would come before the variables: without
        // them libproxy gives the variable's proxy back.
        ::setenv("http_proxy", "http://127.0.0.1:1", 1);
        if (SystemProxies("http://site.test/") != std::vector<std::string>{"http://127.0.0.1:1"})
            GTEST_SKIP() << "libproxy reads a desktop's settings here, not the variables";
        ::setenv("http_proxy",
                 ("pac+http://127.0.0.1:" + std::to_string(pac.Port()) + "/p.pac").c_str(), 1);
        http.IdleTimeOut = 50;
        http.OnIdle = [this] {
            idles.push_back(Clock::now());
            if (cancelAt != 0 && idles.size() == cancelAt)
                throw Cancelled{};
        };
    }
    void TearDown() override { ::unsetenv("http_proxy"); }

    // The longest time without an idle call, from start to end.
    Clock::duration LongestGap(Clock::time_point start, Clock::time_point end) const {
        Clock::duration longest{};
        Clock::time_point last = start;
        for (const auto& t : idles) {
            longest = std::max(longest, t - last);
            last = t;
        }
        return std::max(longest, end - last);
    }

    SilentServer pac;
    TIdHTTP http;
    std::vector<Clock::time_point> idles;
    std::size_t cancelAt = 0; // the idle call that throws; 0: none
};

// The limit ends the wait with its own failure, not before it passed, and
// the idle callback came all along: no gap near the whole wait, as a frozen
// loop would show.
TEST_F(ProxyLookupTest, LimitEndsTheWaitAndTheLoopStaysLive) {
    http.ProxyLookupTimeout = 3000;
    const auto start = Clock::now();
    EXPECT_THROW(http.Head("http://site.test/"), EIdProxyLookupTimeout);
    const auto end = Clock::now();
    EXPECT_GE(pac.Accepted(), 1) << "libproxy never asked the PAC server";
    EXPECT_GE(end - start, std::chrono::milliseconds(3000));
    EXPECT_LT(LongestGap(start, end), std::chrono::milliseconds(1500))
        << idles.size() << " idle calls";
}

// A throw from the idle callback (the user's cancel) leaves at once, though
// the lookup is still hung on the server; the next request waits its own
// limit again.
TEST_F(ProxyLookupTest, IdleThrowEndsTheWaitAtOnce) {
    http.ProxyLookupTimeout = 60000;
    cancelAt = 5;
    EXPECT_THROW(http.Head("http://site.test/"), Cancelled);
    const auto left = Clock::now();
    ASSERT_EQ(idles.size(), 5u);
    // Generous, far below the lookup's limit: a wait that went on to the
    // lookup's end would never return while the server holds it.
    EXPECT_LT(left - idles.back(), std::chrono::seconds(5));
    EXPECT_GE(pac.Accepted(), 1);

    cancelAt = 0;
    http.ProxyLookupTimeout = 500;
    EXPECT_THROW(http.Head("http://site.test/"), EIdProxyLookupTimeout);
}

} // namespace
