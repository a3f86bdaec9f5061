// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/address.h"

#include "download/http/ascii.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <idn2.h>
#include <memory>
#include <string_view>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// "scheme://" at the start, scheme made of letters, digits, "+", "-", ".".
std::size_t SchemeEnd(const std::string& url) {
    std::size_t pos = url.find("://");
    if (pos == std::string::npos || pos == 0)
        return std::string::npos;
    for (std::size_t i = 0; i < pos; ++i) {
        char c = url[i];
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '+' || c == '-' || c == '.';
        if (!ok)
            return std::string::npos;
    }
    return pos;
}

// RFC 3986, section 5.2.4: "." and ".." segments out of a path.
std::string RemoveDotSegments(std::string in) {
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../"))
            in.erase(0, 3);
        else if (in.starts_with("./"))
            in.erase(0, 2);
        else if (in.starts_with("/./"))
            in.erase(0, 2);
        else if (in == "/.")
            in = "/";
        else if (in.starts_with("/../") || in == "/..") {
            in = in.size() == 3 ? "/" : in.substr(3);
            out.erase(std::min(out.rfind('/'), out.size()));
        } else if (in == "." || in == "..")
            in.clear();
        else {
            const std::size_t next = in.find('/', 1);
            out += in.substr(0, next);
            in.erase(0, next);
        }
    }
    return out;
}

bool IsAscii(const std::string& s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The A-label form that the lookup, "Host" and the certificate check take.
std::string AsciiHost(const std::string& host) {
    if (IsAscii(host))
        return host;
    char* out = nullptr;
    int rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL);
    // Names that IDNA2008 disallows but browsers still reach.
    if (rc == IDN2_DISALLOWED)
        rc = idn2_to_ascii_8z(host.c_str(), &out, IDN2_NFC_INPUT | IDN2_TRANSITIONAL);
    std::unique_ptr<char, decltype(&idn2_free)> owned(out, &idn2_free);
    if (rc != IDN2_OK)
        throw EIdBadHostName(std::string("Host name without an ASCII form: ") + idn2_strerror(rc),
                             host);
    return owned.get();
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that a request target may not hold as they are (RFC 3986): controls
// would end the line early, a blank would end the target, and the rest
// (non-ASCII, "\"<>\\^`{|}") servers refuse. A "%" that already begins an
// escape stays; a lone one is escaped itself.
bool NeedsEscape(const std::string& target, std::size_t i) {
    const auto b = static_cast<unsigned char>(target[i]);
    if (b <= 0x20 || b >= 0x7F)
        return true;
    if (b == '%')
        return i + 2 >= target.size() || !IsHexDigit(target[i + 1]) || !IsHexDigit(target[i + 2]);
    static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
    return kUnsafe.find(static_cast<char>(b)) != std::string_view::npos;
}

std::uint16_t SchemePort(bool secure) {
    return secure ? kDefaultSecurePort : kDefaultPort;
}

// Path and query from the text after the authority (or from a reference),
// and the target made of them.
void SetPathAndQuery(Address& a, std::string rest) {
    a.hasQuery = false;
    a.query.clear();
    if (const std::size_t q = rest.find('?'); q != std::string::npos) {
        a.hasQuery = true;
        a.query = rest.substr(q + 1);
        rest.erase(q);
    }
    a.path = rest.empty() ? "/" : RemoveDotSegments(rest);
    if (a.path.empty())
        a.path = "/";
    a.target = EncodeTarget(a.hasQuery ? a.path + "?" + a.query : a.path);
}

} // namespace

std::string Address::HostHeader() const {
    return port == SchemePort(Secure()) ? host : host + ":" + std::to_string(port);
}

std::string Address::Absolute() const {
    return scheme + "://" + HostHeader() + target;
}

std::string EncodeTarget(const std::string& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (NeedsEscape(target, i)) {
            const auto b = static_cast<unsigned char>(target[i]);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += target[i];
        }
    }
    return out;
}

Address SplitAddress(std::string url) {
    std::replace(url.begin(), url.end(), '\\', '/');
    if (auto hash = url.find('#'); hash != std::string::npos)
        url.erase(hash);

    std::size_t schemeEnd = SchemeEnd(url);
    if (schemeEnd == std::string::npos)
        throw EIdUnknownProtocol("Unknown Protocol: no scheme in \"" + url + "\"");
    Address a;
    a.scheme = Lower(url.substr(0, schemeEnd));
    if (a.scheme != "http" && a.scheme != "https")
        throw EIdUnknownProtocol("Unknown Protocol: " + a.scheme);
    a.port = SchemePort(a.Secure());

    std::size_t authStart = schemeEnd + 3;
    std::size_t authEnd = url.find_first_of("/?", authStart);
    if (authEnd == std::string::npos)
        authEnd = url.size();
    std::string authority = url.substr(authStart, authEnd - authStart);
    if (auto at = authority.rfind('@'); at != std::string::npos)
        authority.erase(0, at + 1); // credentials are never sent

    std::string portText;
    std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        portText = authority.substr(colon + 1);
        authority.erase(colon);
    }
    a.host = AsciiHost(authority);
    if (a.host.empty())
        throw EIdInvalidAddress("No host in address \"" + url + "\"");
    // A colon left in the host would be read as a port by whoever gets the
    // "Host" header; only a bracketed IPv6 literal may hold one.
    const bool bracketed = a.host.front() == '[' && a.host.back() == ']';
    if (!bracketed && a.host.find(':') != std::string::npos)
        throw EIdInvalidAddress("Invalid host \"" + a.host + "\"");
    a.host = Lower(a.host); // looked up, sent and matched in one form
    if (!portText.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            throw EIdInvalidAddress("Invalid port \"" + portText + "\"");
        a.port = static_cast<std::uint16_t>(value);
    }

    SetPathAndQuery(a, url.substr(authEnd));
    return a;
}

// RFC 3986, section 5.2.2, with base's query kept only for a reference
// that has neither path nor query.
Address ResolveAddress(const Address& base, const std::string& reference) {
    std::string r = reference;
    std::replace(r.begin(), r.end(), '\\', '/');
    if (SchemeEnd(r) != std::string::npos)
        return SplitAddress(reference);
    // A network-path reference names its own host: only the scheme is taken.
    if (r.starts_with("//"))
        return SplitAddress(base.scheme + ":" + r);
    if (const std::size_t hash = r.find('#'); hash != std::string::npos)
        r.erase(hash);
    Address out = base;
    if (r.empty())
        SetPathAndQuery(out, base.hasQuery ? base.path + "?" + base.query : base.path);
    else if (r[0] == '?')
        SetPathAndQuery(out, base.path + r);
    else if (r[0] == '/')
        SetPathAndQuery(out, r);
    else
        SetPathAndQuery(out, base.path.substr(0, base.path.rfind('/') + 1) + r);
    return out;
}

} // namespace vorlane::http
