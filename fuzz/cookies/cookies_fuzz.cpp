// SPDX-License-Identifier: GPL-3.0-or-later
// Arbitrary cookies from an arbitrary host, then a look-up for another host
// and for the setting host. No cookie header may carry a control byte other
// than a tab (it would add a header line), the jar stays bounded, a host
// outside every domain the setting host lies within gets nothing, and what a
// plain response set goes the same to http and https.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "download/http/address.h"
#include "download/http/cookies.h"
#include "download/http/response_head.h"
#include "fuzz/check.h"

using namespace vorlane::http;
using Clock = CookieJar::Clock;

namespace {

// A tab is spacing within a header's value; any other control byte is not.
bool HasControlByte(const std::string& s) {
    for (unsigned char c : s)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return true;
    return false;
}

std::string Lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// An address as SplitAddress leaves it: its host in small letters.
Address At(const std::string& host, std::string path, bool secure = false) {
    Address a;
    a.scheme = secure ? "https" : "http";
    a.host = Lower(host);
    a.path = path.empty() || path[0] != '/' ? "/" + path : path;
    return a;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    std::string host = in.ConsumeRandomLengthString(64);
    if (host.empty())
        host = "a.example";
    const bool secure = in.ConsumeBool();
    const Address from = At(host, in.ConsumeRandomLengthString(64), secure);
    // Around now, give or take a century, so expiry dates land on both sides
    // (and a century later still fits the clock's range).
    const Clock::time_point now =
        Clock::now() + std::chrono::hours(in.ConsumeIntegralInRange<int>(-876000, 876000));

    CookieJar jar;
    HeaderList headers;
    const int count = in.ConsumeIntegralInRange(0, 40);
    for (int i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        const int kind = in.ConsumeIntegralInRange(0, 2);
        std::string value = in.ConsumeRandomLengthString(512);
        if (kind == 2) {
            Clock::time_point when;
            (void)ParseCookieDate(value, when);
            continue;
        }
        headers.Add(kind == 0 ? "Set-Cookie" : "Set-cookie2", std::move(value));
    }
    jar.Store(from, headers, now);
    Check(jar.Size() <= CookieJar::kMaxCookies);

    const std::string back = jar.CookieHeader(from, now);
    Check(!HasControlByte(back));
    // Cookies from a plain response are never secure ones: https gets the same.
    if (!secure)
        Check(jar.CookieHeader(At(host, from.path, true), now) == back);
    const std::string later = jar.CookieHeader(from, now + std::chrono::hours(876000));
    Check(!HasControlByte(later));

    // No domain that the setting host lies within covers "q.zz" unless that
    // host itself ends in "zz".
    std::string lowered = Lower(host);
    while (!lowered.empty() && lowered.back() == '.')
        lowered.pop_back();
    if (!lowered.ends_with("zz"))
        Check(jar.CookieHeader(At("q.zz", from.path), now).empty());
    return 0;
}
