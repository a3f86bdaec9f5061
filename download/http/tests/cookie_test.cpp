// SPDX-License-Identifier: GPL-3.0-or-later
// The cookie store: what it keeps, what it refuses, what it sends back.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "download/http/address.h"
#include "download/http/cookies.h"
#include "download/http/request.h"

using namespace vorlane::http;

namespace {

TEST(CookieJar, DomainAndPathMatching) {
    CookieJar jar;
    Address from = SplitAddress("http://www.site.example/videos/watch");
    jar.SetCookie(from, "host=1", false);                              // host only, path /videos
    jar.SetCookie(from, "dom=2; Domain=.site.example; Path=/", false); // whole domain
    jar.SetCookie(from, "nodot=3; domain=site.example; path=/videos/hd", false);
    jar.SetCookie(from, "sec=4; secure; path=/", false);

    struct Case {
        const char* url;
        const char* header;
    };
    const Case cases[] = {
        {"http://www.site.example/videos/watch?v=1", "host=1; dom=2"},
        {"http://WWW.Site.Example/videos", "host=1; dom=2"},
        {"http://www.site.example/videos/hd/x", "nodot=3; host=1; dom=2"},
        {"http://www.site.example/videosx", "dom=2"},
        {"http://www.site.example/", "dom=2"},
        {"http://cdn.site.example/videos/a", "dom=2"},
        {"http://site.example:8080/videos/hd", "nodot=3; dom=2"},
        {"http://othersite.example/videos", ""},
        {"http://www.site.example.evil/videos", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(jar.CookieHeader(SplitAddress(c.url)), c.header) << c.url;
}

TEST(CookieJar, SecureCookiesOnlyOverHttps) {
    CookieJar jar;
    const Address secure = SplitAddress("https://www.site.example/videos/watch");
    const Address plain = SplitAddress("http://www.site.example/videos/watch");
    jar.SetCookie(secure, "sec=1; Secure; Path=/", false);
    jar.SetCookie(secure, "both=2; Path=/", false);
    // A plain response can neither set a secure cookie nor stand in for one,
    // under the same name or a wider domain, nor delete it.
    jar.SetCookie(plain, "fromplain=3; Secure; Path=/", false);
    jar.SetCookie(plain, "sec=evil; Path=/", false);
    jar.SetCookie(plain, "sec=evil; Domain=site.example; Path=/videos", false);
    jar.SetCookie(plain, "sec=gone; Path=/; Max-Age=0", false);
    // A plain one of another name, or that the secure one's path does not cover, is fine.
    jar.SetCookie(plain, "other=4; Path=/", false);

    EXPECT_EQ(jar.CookieHeader(SplitAddress("https://www.site.example/videos/a")),
              "sec=1; both=2; other=4");
    EXPECT_EQ(jar.CookieHeader(SplitAddress("http://www.site.example/videos/a")),
              "both=2; other=4");
    EXPECT_EQ(jar.CookieHeader(SplitAddress("http://www.site.example:443/")), "both=2; other=4");

    // Over https the secure cookie is replaced and deleted as any other.
    jar.SetCookie(secure, "sec=5; Secure; Path=/", false);
    EXPECT_EQ(jar.CookieHeader(SplitAddress("https://www.site.example/")),
              "sec=5; both=2; other=4");
    jar.SetCookie(secure, "sec=x; Secure; Path=/; Max-Age=0", false);
    EXPECT_EQ(jar.CookieHeader(SplitAddress("https://www.site.example/")), "both=2; other=4");
    jar.SetCookie(plain, "sec=now; Path=/", false);
    EXPECT_EQ(jar.CookieHeader(SplitAddress("http://www.site.example/")),
              "both=2; other=4; sec=now");
}

TEST(CookieJar, RefusedCookies) {
    CookieJar jar;
    Address from = SplitAddress("http://www.site.example/");
    const char* refused[] = {
        "a=1; domain=other.example",       // the host does not lie within it
        "b=2; domain=.www.site.example.x", // nor within this one
        "c=3; domain=.example",            // a top-level domain
        "d=4; domain=ite.example",         // a suffix that is not a domain of the host
        "novalue",                         // no name=value pair
        "e=5\rX-Injected: 1",              // a control byte
    };
    for (const char* value : refused)
        jar.SetCookie(from, value, false);
    EXPECT_EQ(jar.Size(), 0u);
    EXPECT_EQ(jar.CookieHeader(SplitAddress("http://other.example/")), "");
}

TEST(CookieJar, TabsQuotesAndRepeatedAttributes) {
    Address from = SplitAddress("http://h.example/dir/page");
    struct Case {
        const char* setCookie;
        bool version2;
        const char* url;
        const char* header;
    };
    const Case cases[] = {
        // Tabs are spacing around names, values and attributes.
        {"\tfoo\t=\tbar\t \t;\tttt", false, "http://h.example/dir/x", "foo=bar"},
        {"a=b; \tpath\t=\t/p\t", false, "http://h.example/p/q", "a=b"},
        {"a=b;\tmax-age\t=\t0", false, "http://h.example/dir/x", ""},
        {"a=b\tc", false, "http://h.example/dir/x", "a=b\tc"},
        // The last Path counts, and an empty one gives the default path.
        {"a=b; path=/dog; path=", false, "http://h.example/dir/x", "a=b"},
        {"a=b; path=/dog; path=", false, "http://h.example/dog", ""},
        {"a=b; path=/dir; path=/dog", false, "http://h.example/dog", "a=b"},
        // Quotes belong to a Set-Cookie attribute's value, not to a Set-Cookie2 one.
        {"a=b; domain=\"h.example\"", false, "http://h.example/dir/x", ""},
        {"a=b; path=\"/\"", false, "http://h.example/x", ""},
        {"a=b; Domain=\"h.example\"; Path=\"/\"; Version=\"1\"", true, "http://w.h.example/x",
         "a=b"},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        jar.SetCookie(from, c.setCookie, c.version2);
        EXPECT_EQ(jar.CookieHeader(SplitAddress(c.url)), c.header) << c.setCookie << " " << c.url;
    }
    // A tab inside a value goes out in the Cookie header as it came.
    EXPECT_NE(BuildRequest(THTTPMethod::hmGet, from, TIdHTTPRequest{}, "a=b\tc")
                  .find("Cookie: a=b\tc\r\n"),
              std::string::npos);
}

TEST(CookieJar, AnAddressHasNoDomain) {
    struct Case {
        const char* from;
        const char* setCookie;
        const char* to;
        const char* header;
    };
    const Case cases[] = {
        {"http://127.0.0.1/", "a=1; Domain=0.0.1", "http://127.0.0.1/", ""},
        {"http://127.0.0.1/", "a=1; Domain=0.0.1", "http://10.0.0.1/", ""},
        {"http://127.0.0.1/", "a=1; Domain=0.1", "http://10.0.0.1/", ""},
        // Its own address as the domain: kept, for that address alone.
        {"http://127.0.0.1/", "a=1; Domain=127.0.0.1", "http://127.0.0.1/", "a=1"},
        {"http://127.0.0.1/", "a=1; Domain=127.0.0.1", "http://1.127.0.0.1/", ""},
        {"http://[::1]:81/", "a=1; Domain=:1]", "http://[::1]:81/", ""},
        {"http://[::1]:81/", "a=1", "http://[::1]/", "a=1"},
        // Host names keep their domains.
        {"http://v.site.example/", "a=1; Domain=site.example", "http://cdn.site.example/", "a=1"},
    };
    for (const auto& c : cases) {
        CookieJar jar;
        jar.SetCookie(SplitAddress(c.from), c.setCookie, false);
        EXPECT_EQ(jar.CookieHeader(SplitAddress(c.to)), c.header)
            << c.from << " " << c.setCookie << " " << c.to;
    }
}

// The names in a Cookie header.
std::set<std::string> Names(const std::string& header) {
    std::set<std::string> names;
    for (std::size_t at = 0; at < header.size();) {
        const std::size_t end = std::min(header.find("; ", at), header.size());
        const std::string item = header.substr(at, end - at);
        names.insert(item.substr(0, item.find('=')));
        at = end + 2;
    }
    return names;
}

TEST(CookieJar, OverTheCapTheBusiestDomainLosesItsLeastRecentlyUsed) {
    CookieJar jar;
    auto now = CookieJar::Clock::now();
    const Address video = SplitAddress("http://www.video.example/");
    const Address quiet = SplitAddress("http://quiet.example/");
    const Address busy = SplitAddress("http://ads.busy.example/b");
    const Address busyKeep = SplitAddress("http://ads.busy.example/keep");
    jar.SetCookie(video, "session=1", false, now);
    jar.SetCookie(quiet, "q=1", false, now);
    jar.SetCookie(busy, "expired=1; Max-Age=5; Path=/b", false, now);
    jar.SetCookie(busy, "keep=1; Path=/keep", false, now); // the busy site's oldest
    for (std::size_t i = 0; i + 4 < CookieJar::kMaxCookies; ++i)
        jar.SetCookie(busy, "b" + std::to_string(i) + "=1; Path=/b", false, now);
    ASSERT_EQ(jar.Size(), CookieJar::kMaxCookies);

    // Over the cap, an expired cookie goes first.
    const auto later = now + std::chrono::seconds(10);
    jar.SetCookie(busy, "more=1; Path=/b", false, later);
    EXPECT_EQ(jar.Size(), CookieJar::kMaxCookies);
    EXPECT_EQ(Names(jar.CookieHeader(busy, later)).count("b0"), 1u);

    // Then the least recently used of the site that holds the most: a cookie
    // just sent counts as used, and the other sites keep theirs.
    EXPECT_EQ(jar.CookieHeader(busyKeep, later), "keep=1");
    for (int i = 0; i < 50; ++i)
        jar.SetCookie(busy, "extra" + std::to_string(i) + "=1; Path=/b", false, later);
    EXPECT_EQ(jar.Size(), CookieJar::kMaxCookies);
    EXPECT_EQ(jar.CookieHeader(video, later), "session=1");
    EXPECT_EQ(jar.CookieHeader(quiet, later), "q=1");
    EXPECT_EQ(jar.CookieHeader(busyKeep, later), "keep=1");
    const std::set<std::string> left = Names(jar.CookieHeader(busy, later));
    EXPECT_EQ(left.size(), CookieJar::kMaxCookies - 3);
    // The b cookies were sent once, in their order: the first fifty went.
    for (const char* gone : {"b0", "b1", "b49"})
        EXPECT_EQ(left.count(gone), 0u) << gone;
    for (const char* kept : {"b50", "more", "extra0", "extra49"})
        EXPECT_EQ(left.count(kept), 1u) << kept;
}

TEST(CookieJar, ExpiryReplacementAndSetCookie2) {
    CookieJar jar;
    Address from = SplitAddress("http://h.example/");
    auto now = CookieJar::Clock::now();
    jar.SetCookie(from, "old=1; expires=Thu, 01-Jan-1998 00:00:00 GMT", false, now);
    jar.SetCookie(from, "later=1; expires=Fri, 31 Dec 2099 23:59:59 GMT", false, now);
    jar.SetCookie(from, "brief=1; Max-Age=10", false, now);
    jar.SetCookie(from, "kept=1", false, now);
    jar.SetCookie(from, "kept=2", false, now); // replaces
    EXPECT_EQ(jar.CookieHeader(from, now), "later=1; brief=1; kept=2");
    EXPECT_EQ(jar.CookieHeader(from, now + std::chrono::seconds(11)), "later=1; kept=2");

    jar.SetCookie(from, "later=x; max-age=0", false, now); // deletes
    EXPECT_EQ(jar.CookieHeader(from, now), "brief=1; kept=2");

    // Dates far outside the clock's range neither overflow nor flip sides.
    CookieJar far;
    far.SetCookie(from, "huge=1; Max-Age=9223372036854775807", false, now);
    far.SetCookie(from, "distant=1; expires=Fri, 31 Dec 99999 23:59:59 GMT", false, now);
    far.SetCookie(from, "ancient=1; Max-Age=-9223372036854775808", false, now);
    EXPECT_EQ(far.CookieHeader(from, now + std::chrono::hours(24 * 365 * 100)),
              "huge=1; distant=1");

    // Set-Cookie2 may carry several cookies separated by commas.
    CookieJar jar2;
    HeaderList headers;
    headers.Add("Set-Cookie2", "a=\"1,2\"; Version=\"1\", b=2; Version=\"1\"; Path=\"/\"");
    headers.Add("set-cookie", "c=3");
    headers.Add("X-Other", "d=4");
    jar2.Store(from, headers, now);
    EXPECT_EQ(jar2.CookieHeader(from, now), "a=\"1,2\"; b=2; c=3");
}

TEST(CookieDate, Forms) {
    CookieJar::Clock::time_point t;
    const std::time_t want = 784111777; // Sun, 06 Nov 1994 08:49:37 GMT
    for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT",
                             "Sun Nov  6 08:49:37 1994", "Sun, 06-Nov-1994 08:49:37 GMT"}) {
        ASSERT_TRUE(ParseCookieDate(text, t)) << text;
        EXPECT_EQ(CookieJar::Clock::to_time_t(t), want) << text;
    }
    EXPECT_FALSE(ParseCookieDate("tomorrow", t));
    EXPECT_FALSE(ParseCookieDate("Sun, 36 Nov 1994 08:49:37 GMT", t));
}

} // namespace
