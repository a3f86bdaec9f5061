// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Cookies kept in memory for the run: set by "Set-Cookie" and "Set-Cookie2",
// sent back to matching hosts and paths until they expire.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "download/http/address.h"
#include "download/http/response_head.h"

namespace vorlane::http {

class CookieJar {
public:
    using Clock = std::chrono::system_clock;

    // Stores the cookies that a response to a request for address sets.
    void Store(const Address& address, const HeaderList& headers,
               Clock::time_point now = Clock::now());
    // One "Set-Cookie" value (or "Set-Cookie2" with version2), received from
    // address. A cookie whose domain the host does not lie within is refused,
    // and so is a secure one that does not come over https.
    void SetCookie(const Address& address, const std::string& value, bool version2,
                   Clock::time_point now = Clock::now());
    // The "Cookie" header value for a request, empty when none matches; secure
    // cookies go to https addresses only. The cookies sent count as used, for
    // the choice of one to evict.
    std::string CookieHeader(const Address& address, Clock::time_point now = Clock::now());

    std::size_t Size() const { return cookies_.size(); }

    static constexpr std::size_t kMaxCookies = 300;

private:
    struct Cookie {
        std::string name, value;
        std::string domain; // in small letters, without a leading dot
        bool hostOnly = true;
        std::string path;
        bool secure = false;
        bool persistent = false;
        Clock::time_point expires;
        std::uint64_t lastUse = 0; // order of the last store or send
    };
    // A stored secure cookie that cookie, from a plain response, would stand in for.
    bool ShadowsSecure(const Cookie& cookie) const;
    void Put(Cookie cookie, Clock::time_point now);
    void EvictOne();

    std::vector<Cookie> cookies_;
    std::uint64_t uses_ = 0;
};

// A cookie date in the forms servers use ("Wdy, DD Mon YYYY HH:MM:SS GMT",
// "Wdy, DD-Mon-YY HH:MM:SS GMT", asctime). False when it cannot be read.
bool ParseCookieDate(const std::string& text, CookieJar::Clock::time_point& out);

} // namespace vorlane::http
