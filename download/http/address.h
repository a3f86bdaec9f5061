// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// An address parsed once into what the request, the cookie jar, the proxy
// choice and the connection take; a redirect's destination is resolved
// against the address that received it into another one.

#include <cstdint>
#include <string>

namespace vorlane::http {

constexpr std::uint16_t kDefaultPort = 80;
constexpr std::uint16_t kDefaultSecurePort = 443;

struct Address {
    std::string scheme; // "http" or "https"
    // As it is looked up and sent: small letters, an international name as
    // its A-label, an IPv6 literal in its brackets; no user information.
    std::string host;
    std::uint16_t port = kDefaultPort; // the scheme's own when the address names none
    std::string target;                // path and query as they go on the request line
    // The path and query as written, dots resolved: the cookie jar matches
    // this path, and references are resolved against both.
    std::string path;  // always starting with "/"
    std::string query; // without the "?"
    bool hasQuery = false;

    // Value of the "Host" header.
    std::string HostHeader() const;
    // "host:port", the port always written: what a CONNECT names.
    std::string HostAndPort() const { return host + ":" + std::to_string(port); }
    // The whole address as it goes out: an http proxy's absolute form, and
    // what the proxy lookup is shown.
    std::string Absolute() const;
    // Goes over TLS.
    bool Secure() const { return scheme == "https"; }
};

// Throws EIdUnknownProtocol when the scheme is missing or neither http nor
// https, EIdInvalidAddress when the host is empty or the port is not a
// number, EIdBadHostName for an international name without an A-label.
Address SplitAddress(std::string url);

// The address that reference, a redirect's destination, leads to from base
// (RFC 3986, section 5.2). One with a scheme stands as it is; one that begins
// with "//" names its own host and port and takes base's scheme; any other
// keeps base's host and port, and base's query only when it has neither path
// nor query. Throws as SplitAddress does for one that names its own host.
Address ResolveAddress(const Address& base, const std::string& reference);

// The target with every byte that it may not hold percent-encoded.
std::string EncodeTarget(const std::string& target);

} // namespace vorlane::http
