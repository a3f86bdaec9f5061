// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/proxy.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <proxy.h>
#include <string_view>

#include "download/http/ascii.h"
#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// The value of one hex digit in either case, or -1 for any other character; PercentDecoded tests
// both digits before combining them.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    c = LowerAscii(c);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string PercentDecoded(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // A '%' is decoded only when two hex digits follow it, so "50%" or "%zz" is copied as
        // written; "%3A" becomes ':' (3*16+10 = 58).
        if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 && HexValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

struct Parsed {
    std::string scheme;
    Proxy proxy;
};

// RFC 3986: ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ).
bool IsScheme(std::string_view s) {
    const auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    if (s.empty() || !alpha(s.front()))
        return false;
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
    });
}

// Where the scheme of a proxy address ends, or npos when it has none.
std::size_t SchemeEnd(std::string_view address) {
    const std::size_t sep = address.find("://");
    return sep != std::string::npos && IsScheme(address.substr(0, sep)) ? sep : std::string::npos;
}

// "scheme://[user[:password]@]host[:port][/...]"; the port is 80 when
// none is written, as for the http_proxy variable. Without a scheme it is
// an http proxy, as curl reads it.
Parsed ParseAnswer(const std::string& answer) {
    Parsed p;
    const std::size_t sep = SchemeEnd(answer);
    p.scheme = sep == std::string::npos ? "http" : Lower(answer.substr(0, sep));
    std::string authority = sep == std::string::npos ? answer : answer.substr(sep + 3);
    authority.erase(std::min(authority.find('/'), authority.size()));
    // The last '@' ends the user info, so an unencoded '@' in a password stays in the credentials;
    // the user ends at the first ':'.
    if (const std::size_t at = authority.rfind('@'); at != std::string::npos) {
        const std::string info = authority.substr(0, at);
        authority.erase(0, at + 1);
        const std::size_t colon = info.find(':');
        p.proxy.user = PercentDecoded(info.substr(0, colon));
        if (colon != std::string::npos)
            p.proxy.password = PercentDecoded(info.substr(colon + 1));
    }
    p.proxy.port = 80;
    const std::size_t colon = authority.rfind(':');
    // A ':' is a port separator only when no ']' follows it, so the colons of a bracketed IPv6
    // host such as "[::1]" are not taken for one.
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        unsigned value = 0;
        const char* first = authority.data() + colon + 1;
        const char* last = authority.data() + authority.size();
        auto [end, ec] = std::from_chars(first, last, value);
        // The port is taken only when the rest is a whole number from 1 to 65535; otherwise 80
        // stays, yet the suffix still leaves the host: "proxy:99999" gives "proxy" on port 80.
        if (ec == std::errc() && end == last && value > 0 && value <= 65535)
            p.proxy.port = static_cast<std::uint16_t>(value);
        authority.erase(colon);
    }
    p.proxy.host = authority;
    return p;
}

} // namespace

std::string Proxy::Name() const {
    return host + ":" + std::to_string(port);
}

std::string Proxy::Authorization() const {
    return user.empty() ? std::string() : "Basic " + Base64(user + ":" + password);
}

Proxy ChooseProxy(const std::vector<std::string>& answers) {
    for (const std::string& answer : answers) {
        Parsed p = ParseAnswer(answer);
        // A direct answer ends the search at once, even when a usable proxy comes later in the
        // list.
        if (p.scheme == "direct")
            return {};
        // Answers with any other scheme, or with no host, are skipped in the system's order.
        if (p.scheme == "http" && !p.proxy.host.empty())
            return p.proxy;
    }
    // No answers means direct; answers that were all unusable raise an error naming the first, by
    // host:port when it had a host, else by its scheme alone.
    if (answers.empty())
        return {};
    const Parsed first = ParseAnswer(answers.front());
    throw EIdProxyUnsupported(first.proxy.host.empty() ? first.scheme : first.proxy.Name(),
                              first.scheme);
}

std::vector<std::string> SystemProxies(const std::string& url) {
    // Making it reads the configuration modules, which may take a while:
    // once, and only for a program that sends a request.
    static pxProxyFactory* const factory = px_proxy_factory_new();
    std::vector<std::string> out;
    // A factory that could not be made stays null, so every later call returns an empty list,
    // which ChooseProxy reads as direct.
    if (factory == nullptr)
        return out;
    char** answers = px_proxy_factory_get_proxies(factory, url.c_str());
    if (answers == nullptr)
        return out;
    // libproxy's list ends at a null pointer; its strings are copied out before its own free
    // function releases them.
    for (char** a = answers; *a != nullptr; ++a)
        out.emplace_back(*a);
    px_proxy_factory_free_proxies(answers);
    return out;
}

void WriteProxySchemes() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0' && SchemeEnd(value) == std::string::npos)
            ::setenv(name, ("http://" + std::string(value)).c_str(), 1);
    }
}

namespace {

// XDG_CURRENT_DESKTOP's names, and DESKTOP_SESSION's before its first '-'
// ("gnome-xorg", "ubuntu-wayland"), in small letters.
struct DesktopRow {
    const char* variable;
    std::string_view name;
    ProxyDesktop desktop;
};
// Searched in order by DesktopOfSession; unity counts as GNOME and the plasma sessions as KDE.
constexpr DesktopRow kDesktops[] = {
    {"XDG_CURRENT_DESKTOP", "gnome", ProxyDesktop::Gnome},
    {"XDG_CURRENT_DESKTOP", "unity", ProxyDesktop::Gnome},
    {"XDG_CURRENT_DESKTOP", "kde", ProxyDesktop::Kde},
    {"DESKTOP_SESSION", "gnome", ProxyDesktop::Gnome},
    {"DESKTOP_SESSION", "ubuntu", ProxyDesktop::Gnome},
    {"DESKTOP_SESSION", "plasma", ProxyDesktop::Kde},
    {"DESKTOP_SESSION", "plasmawayland", ProxyDesktop::Kde},
    {"DESKTOP_SESSION", "plasmax11", ProxyDesktop::Kde},
    {"DESKTOP_SESSION", "kde", ProxyDesktop::Kde},
};

// The names that a variable gives: XDG_CURRENT_DESKTOP's list, or the one
// session (a display manager may give it as the path of its file).
std::vector<std::string> NamesIn(std::string_view variable, const char* value) {
    std::vector<std::string> out;
    if (value == nullptr)
        return out;
    std::string text = Lower(value);
    if (variable == "DESKTOP_SESSION") {
        // "/usr/share/xsessions/gnome-xorg" loses its path and everything from the first '-',
        // leaving "gnome"; with no '/', npos + 1 wraps to 0 and nothing is erased.
        text.erase(0, text.rfind('/') + 1);
        text.erase(std::min(text.find('-'), text.size()));
        out.push_back(text);
        return out;
    }
    // Splits on ':' keeping empty pieces; start may reach size so the last piece is added:
    // "ubuntu:GNOME" gives "ubuntu" and "gnome".
    for (std::size_t start = 0; start <= text.size();) {
        const std::size_t end = std::min(text.find(':', start), text.size());
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

} // namespace

ProxyDesktop DesktopOfSession(const std::function<const char*(const char*)>& read) {
    // XDG_CURRENT_DESKTOP and each of its names come first, in order, so "unity:kde" gives Gnome;
    // DESKTOP_SESSION is consulted only when none of them matches.
    for (const char* variable : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION"})
        for (const std::string& name : NamesIn(variable, read(variable)))
            for (const DesktopRow& row : kDesktops)
                if (variable == std::string_view(row.variable) && name == row.name)
                    return row.desktop;
    return ProxyDesktop::None;
}

void NameDesktopForProxies() {
    // setenv's last argument 0: what the session set stays as it is.
    switch (DesktopOfSession(std::getenv)) {
    case ProxyDesktop::Gnome:
        ::setenv("GNOME_DESKTOP_SESSION_ID", "this-is-deprecated", 0);
        break;
    case ProxyDesktop::Kde:
        ::setenv("KDE_FULL_SESSION", "true", 0);
        break;
    case ProxyDesktop::None:
        break;
    }
}

namespace {

// libproxy reads them when its factory is made, on a lookup's thread: they
// are written as the program starts, while it has no other thread.
[[maybe_unused]] const bool gDesktopNamed = (NameDesktopForProxies(), true);

} // namespace

// The lookup is asked with the absolute form of the address; an empty lookup function gives an
// empty list, which ChooseProxy takes as direct.
Proxy ProxyFor(const Address& address, const ProxyLookupFunction& lookup) {
    return ChooseProxy(lookup ? lookup(address.Absolute()) : std::vector<std::string>{});
}

std::string BuildConnectRequest(const Address& destination, const Proxy& proxy) {
    const std::string authority = destination.HostAndPort();
    std::string out = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
    if (const std::string auth = proxy.Authorization(); !auth.empty())
        out += "Proxy-Authorization: " + auth + "\r\n";
    out += "\r\n";
    return out;
}

std::string Base64(const std::string& bytes) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    // Each full group of three bytes gives four digits of six bits: "Man" is 0x4D616E, giving 19,
    // 22, 5, 46, that is "TWFu".
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16 |
                           static_cast<unsigned char>(bytes[i + 1]) << 8 |
                           static_cast<unsigned char>(bytes[i + 2]);
        out += {kDigits[v >> 18], kDigits[(v >> 12) & 63], kDigits[(v >> 6) & 63], kDigits[v & 63]};
    }
    // One or two bytes left are padded with zero bits and '=': "M" gives "TQ==", "Ma" gives
    // "TWE=".
    if (const std::size_t left = bytes.size() - i; left > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (left == 2)
            v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out += kDigits[v >> 18];
        out += kDigits[(v >> 12) & 63];
        out += left == 2 ? kDigits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

} // namespace vorlane::http
