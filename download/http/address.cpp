#include "download/http/address.h"

#include "download/http/ascii.h"

#include <algorithm>
#include <charconv>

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

} // namespace

namespace {

std::uint16_t SchemePort(bool secure) {
    return secure ? kDefaultSecurePort : kDefaultPort;
}

} // namespace

std::string Address::HostHeader() const {
    return port == SchemePort(Secure()) ? host : host + ":" + std::to_string(port);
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
    a.host = authority;
    if (a.host.empty())
        throw EIdInvalidAddress("No host in address \"" + url + "\"");
    // A colon left in the host would be read as a port by whoever gets the
    // "Host" header; only a bracketed IPv6 literal may hold one.
    const bool bracketed = a.host.front() == '[' && a.host.back() == ']';
    if (!bracketed && a.host.find(':') != std::string::npos)
        throw EIdInvalidAddress("Invalid host \"" + a.host + "\"");
    if (!portText.empty()) {
        unsigned value = 0;
        auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (ec != std::errc() || end != portText.data() + portText.size() || value == 0 ||
            value > 65535)
            throw EIdInvalidAddress("Invalid port \"" + portText + "\"");
        a.port = static_cast<std::uint16_t>(value);
    }

    std::string rest = url.substr(authEnd);
    std::size_t q = rest.find('?');
    if (q != std::string::npos) {
        a.hasQuery = true;
        a.query = rest.substr(q + 1);
        rest.erase(q);
    }
    a.path = rest.empty() ? "/" : rest;
    return a;
}

std::string ResolveDestination(const Address& base, const std::string& dest) {
    std::string d = dest;
    std::replace(d.begin(), d.end(), '\\', '/');
    if (SchemeEnd(d) != std::string::npos)
        return dest;
    // A network-path reference names its own host: only the scheme is taken.
    if (d.starts_with("//"))
        return base.scheme + ":" + d;
    std::string origin = base.scheme + "://" + base.HostHeader();
    if (!d.empty() && d[0] == '/')
        return origin + d;
    std::string folder = base.path.substr(0, base.path.rfind('/') + 1);
    return origin + folder + d;
}

} // namespace vorlane::http
