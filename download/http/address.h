#pragma once

// Splitting an address into the pieces a request needs, and resolving the
// destination of a redirect against the address that received it.

#include <cstdint>
#include <string>

namespace vorlane::http {

struct Address {
    std::string scheme;      // in small letters
    std::string host;        // as written, without user information or port
    std::uint16_t port = 80; // the scheme's own when the address names none
    std::string path;        // path with document, always starting with "/"
    std::string query;       // without the "?"
    bool hasQuery = false;

    // Path and query as they go on the request line.
    std::string Target() const { return hasQuery ? path + "?" + query : path; }
    // Value of the "Host" header.
    std::string HostHeader() const;
    // Goes over TLS.
    bool Secure() const { return scheme == "https"; }
};

constexpr std::uint16_t kDefaultPort = 80;
constexpr std::uint16_t kDefaultSecurePort = 443;

// Throws EIdUnknownProtocol when the scheme is missing or neither http nor https,
// EIdException when the host is empty or the port is not a number.
Address SplitAddress(std::string url);

// The address a redirect leads to. A destination with a scheme and a host
// is used as it stands; one that begins with "//" names its own host and
// port and takes base's scheme; any other is relative to base (same host and
// port, its query not carried over).
std::string ResolveDestination(const Address& base, const std::string& dest);

} // namespace vorlane::http
