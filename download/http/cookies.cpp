// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/cookies.h"

#include "download/http/ascii.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <map>
#include <string_view>

namespace vorlane::http {

namespace {

std::string Unquote(std::string_view s) {
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return std::string(s);
}

// A tab is spacing, as HTTP allows it in a field value; other controls refuse the cookie.
bool HasControlByte(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return (b < 0x20 && c != '\t') || b == 0x7F;
    });
}

// An IP address as a host writes it: dotted digits, or an IPv6 literal.
bool IsIpAddress(const std::string& host) {
    if (host.find(':') != std::string::npos || host.starts_with('['))
        return true;
    return !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
}

// host lies within domain: equal, or a host name that ends with "." + domain.
bool DomainMatch(const std::string& host, const std::string& domain) {
    if (host == domain)
        return true;
    if (IsIpAddress(host))
        return false; // 10.0.0.1 does not lie within "0.0.1"
    return host.size() > domain.size() && host.ends_with(domain) &&
           host[host.size() - domain.size() - 1] == '.';
}

bool PathMatch(const std::string& path, const std::string& cookiePath) {
    if (!path.starts_with(cookiePath))
        return false;
    return path.size() == cookiePath.size() || cookiePath.ends_with('/') ||
           path[cookiePath.size()] == '/';
}

// The folder of the request path, without its last "/".
std::string DefaultPath(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return "/";
    return path.substr(0, slash);
}

// Splits a Set-Cookie2 value at commas outside quotes.
std::vector<std::string_view> SplitCookies(std::string_view s) {
    std::vector<std::string_view> out;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '"')
            quoted = !quoted;
        else if (s[i] == ',' && !quoted) {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    out.push_back(s.substr(start));
    return out;
}

int MonthIndex(std::string_view word) {
    static constexpr const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    if (word.size() < 3)
        return -1;
    std::string w = Lower(word.substr(0, 3));
    for (int i = 0; i < 12; ++i)
        if (w == kMonths[i])
            return i;
    return -1;
}

// Seconds since the epoch as a time point. Dates beyond the clock's range
// (a few centuries either way) are cut to its ends instead of overflowing.
CookieJar::Clock::time_point AtSeconds(long long seconds) {
    constexpr long long kLimit =
        std::chrono::duration_cast<std::chrono::seconds>(CookieJar::Clock::duration::max())
            .count() -
        1;
    return CookieJar::Clock::time_point(std::chrono::duration_cast<CookieJar::Clock::duration>(
        std::chrono::seconds(std::clamp(seconds, -kLimit, kLimit))));
}

long long SecondsOf(CookieJar::Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

} // namespace

bool ParseCookieDate(const std::string& text, CookieJar::Clock::time_point& out) {
    int day = -1, month = -1, year = -1, hour = -1, minute = 0, second = 0;
    std::size_t i = 0;
    auto isDelim = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == '-'; };
    while (i < text.size()) {
        while (i < text.size() && isDelim(text[i]))
            ++i;
        std::size_t start = i;
        while (i < text.size() && !isDelim(text[i]))
            ++i;
        std::string_view word(text.data() + start, i - start);
        if (word.empty())
            continue;
        if (word.find(':') != std::string_view::npos) {
            if (std::sscanf(std::string(word).c_str(), "%d:%d:%d", &hour, &minute, &second) < 2)
                return false;
        } else if (int m = MonthIndex(word); m >= 0 && month < 0) {
            month = m;
        } else if (word[0] >= '0' && word[0] <= '9') {
            int value = 0;
            auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
            if (ec != std::errc() || end != word.data() + word.size())
                return false;
            if (day < 0 && word.size() <= 2)
                day = value;
            else if (year < 0)
                year = value;
        }
    }
    if (day < 1 || day > 31 || month < 0 || year < 0 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59 || second < 0 || second > 60)
        return false;
    if (year < 70)
        year += 2000;
    else if (year < 100)
        year += 1900;
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    out = AtSeconds(timegm(&tm));
    return true;
}

void CookieJar::Store(const Address& address, const HeaderList& headers, Clock::time_point now) {
    for (const auto& [name, value] : headers.Items()) {
        std::string n = Lower(name);
        if (n == "set-cookie")
            SetCookie(address, value, false, now);
        else if (n == "set-cookie2")
            SetCookie(address, value, true, now);
    }
}

void CookieJar::SetCookie(const Address& address, const std::string& value, bool version2,
                          Clock::time_point now) {
    std::vector<std::string_view> items =
        version2 ? SplitCookies(value) : std::vector<std::string_view>{value};
    const std::string& host = address.host;
    for (std::string_view item : items) {
        if (HasControlByte(item))
            continue;
        Cookie c;
        bool first = true;
        bool expired = false;
        bool haveMaxAge = false;
        std::size_t pos = 0;
        while (pos <= item.size()) {
            std::size_t semi = item.find(';', pos);
            if (semi == std::string_view::npos)
                semi = item.size();
            std::string_view part = Trim(item.substr(pos, semi - pos));
            pos = semi + 1;
            std::size_t eq = part.find('=');
            std::string_view key = Trim(part.substr(0, eq));
            std::string_view val = eq == std::string_view::npos ? "" : Trim(part.substr(eq + 1));
            if (first) {
                first = false;
                if (eq == std::string_view::npos || key.empty())
                    break;
                c.name = std::string(key);
                c.value = std::string(val);
                continue;
            }
            std::string attr = Lower(key);
            // Only Set-Cookie2 quotes its attribute values; in Set-Cookie the
            // quotes are part of the value.
            auto attrValue = [&] { return version2 ? Unquote(val) : std::string(val); };
            if (attr == "domain") {
                std::string d = Lower(attrValue());
                if (d.starts_with('.'))
                    d.erase(0, 1);
                if (!d.empty()) {
                    c.domain = d;
                    c.hostOnly = false;
                }
            } else if (attr == "path") {
                // The last one counts; one that is not a path asks for the default.
                std::string p = attrValue();
                c.path = !p.empty() && p[0] == '/' ? p : "";
            } else if (attr == "secure") {
                c.secure = true;
            } else if (attr == "max-age") {
                long long seconds = 0;
                std::string v = attrValue();
                auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
                if (ec == std::errc() && end == v.data() + v.size()) {
                    haveMaxAge = true;
                    c.persistent = true;
                    expired = seconds <= 0;
                    // Both terms are within the clock's range, so the sum cannot overflow.
                    c.expires =
                        AtSeconds(SecondsOf(now) + std::clamp(seconds, -(1LL << 40), 1LL << 40));
                }
            } else if (attr == "expires" && !haveMaxAge) {
                Clock::time_point when;
                if (ParseCookieDate(attrValue(), when)) {
                    c.persistent = true;
                    c.expires = when;
                    expired = when <= now;
                }
            }
        }
        if (c.name.empty())
            continue;
        if (c.hostOnly) {
            c.domain = host;
        } else {
            // The setting host must lie within the domain, and a domain other
            // than the host itself must have a dot inside it (no ".com").
            if (!DomainMatch(host, c.domain))
                continue;
            if (c.domain != host && c.domain.find('.') == std::string::npos)
                continue;
            // Only host names have domains; an address's cookie stays its own.
            if (IsIpAddress(host))
                c.hostOnly = true;
        }
        if (c.path.empty())
            c.path = DefaultPath(address.path);
        // A plain response may neither set a secure cookie nor replace, shadow
        // or delete one (RFC 6265bis, 5.7).
        if (!address.Secure() && (c.secure || ShadowsSecure(c)))
            continue;
        if (expired) {
            std::erase_if(cookies_, [&](const Cookie& o) {
                return o.name == c.name && o.domain == c.domain && o.path == c.path;
            });
            continue;
        }
        Put(std::move(c), now);
    }
}

bool CookieJar::ShadowsSecure(const Cookie& cookie) const {
    return std::any_of(cookies_.begin(), cookies_.end(), [&](const Cookie& o) {
        return o.secure && o.name == cookie.name &&
               (DomainMatch(o.domain, cookie.domain) || DomainMatch(cookie.domain, o.domain)) &&
               PathMatch(cookie.path, o.path);
    });
}

void CookieJar::Put(Cookie cookie, Clock::time_point now) {
    std::erase_if(cookies_, [&](const Cookie& o) { return o.persistent && o.expires <= now; });
    cookie.lastUse = ++uses_;
    for (Cookie& o : cookies_) {
        if (o.name == cookie.name && o.domain == cookie.domain && o.path == cookie.path) {
            o = std::move(cookie);
            return;
        }
    }
    cookies_.push_back(std::move(cookie));
    if (cookies_.size() > kMaxCookies)
        EvictOne();
}

// With the expired ones gone already: the least recently used cookie of the
// domain that holds the most, so that one site cannot push out another's.
void CookieJar::EvictOne() {
    std::map<std::string_view, std::size_t> perDomain;
    std::size_t most = 0;
    for (const Cookie& c : cookies_)
        most = std::max(most, ++perDomain[c.domain]);
    auto victim = cookies_.end();
    for (auto it = cookies_.begin(); it != cookies_.end(); ++it)
        if (perDomain[it->domain] == most &&
            (victim == cookies_.end() || it->lastUse < victim->lastUse))
            victim = it;
    cookies_.erase(victim);
}

std::string CookieJar::CookieHeader(const Address& address, Clock::time_point now) {
    const std::string& host = address.host;
    std::vector<Cookie*> matching;
    for (Cookie& c : cookies_) {
        if ((c.secure && !address.Secure()) || (c.persistent && c.expires <= now))
            continue;
        bool domainOk = c.hostOnly ? host == c.domain : DomainMatch(host, c.domain);
        if (domainOk && PathMatch(address.path, c.path))
            matching.push_back(&c);
    }
    // Longer paths first.
    std::stable_sort(matching.begin(), matching.end(), [](const Cookie* a, const Cookie* b) {
        return a->path.size() > b->path.size();
    });
    std::string out;
    for (Cookie* c : matching) {
        c->lastUse = ++uses_;
        if (!out.empty())
            out += "; ";
        out += c->name + "=" + c->value;
    }
    return out;
}

} // namespace vorlane::http
