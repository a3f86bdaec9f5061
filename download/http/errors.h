// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The failures of the HTTP client, from its parsers up to the exchange:
// every failure of a call is one of these.

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>
#include <utility>

namespace vorlane::http {

class EIdException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
// Name resolution, connect refused or unreachable, reset, closed too early.
class EIdSocketError : public EIdException {
public:
    explicit EIdSocketError(const std::string& message, int lastError = 0)
        : EIdException(message), LastError(lastError) {}
    int LastError; // errno of the failed socket call; 0 for a close or a lookup
};
// A failed socket call's errno, told as EIdSocketError.
[[noreturn]] void ThrowSocketError(int err);

// The host name could not be resolved into an address.
class EIdHostNotFound : public EIdSocketError {
public:
    using EIdSocketError::EIdSocketError;
};
class EIdConnectTimeout : public EIdException {
public:
    using EIdException::EIdException;
};
// The name servers did not answer in time (getaddrinfo's EAI_AGAIN, or our
// own limit passed during the lookup): the name may well exist.
class EIdNameServerTimeout : public EIdConnectTimeout {
public:
    using EIdConnectTimeout::EIdConnectTimeout;
};
// No data for ReadTimeout milliseconds.
class EIdReadTimeout : public EIdException {
public:
    using EIdException::EIdException;
};
// A status, header, chunk size or trailer line longer than the line limit.
class EIdMaxLineLengthExceeded : public EIdException {
public:
    using EIdException::EIdException;
};
// A head (or a chunked body's trailer) whose lines are each short enough but
// together exceed the limit for a whole head.
class EIdHeadTooLarge : public EIdException {
public:
    using EIdException::EIdException;
};
// A response that HTTP/1.1 does not allow to be read one way only: a bare CR
// in a line, a chunk size line that is not one, conflicting lengths.
class EIdMalformedResponse : public EIdException {
public:
    using EIdException::EIdException;
};
// An answer whose first line is not a status line ("HTTP/1.1 200 OK"): not
// HTTP at all, or a code that is not three digits.
class EIdNotHttpResponse : public EIdMalformedResponse {
public:
    EIdNotHttpResponse(const std::string& message, std::string firstLine)
        : EIdMalformedResponse(message), FirstLine(std::move(firstLine)) {}
    std::string FirstLine; // as far as it had come, without its line end
};
// A body in a transfer coding other than chunked alone: saved as it came,
// it would not be what was asked for (RFC 9112, section 6.1, lets a client
// refuse a coding it does not know).
class EIdUnsupportedTransferCoding : public EIdException {
public:
    EIdUnsupportedTransferCoding(const std::string& message, std::string codings)
        : EIdException(message), Codings(std::move(codings)) {}
    std::string Codings; // the "Transfer-Encoding" values as they came, joined by ", "
};
// The server closed the connection before the end of the body: before the
// announced "Content-Length" or before the last chunk; or, for a body that
// lasts until the close, an encrypted connection cut without close_notify.
class EIdClosedBeforeEnd : public EIdException {
public:
    EIdClosedBeforeEnd(std::int64_t written, std::int64_t expected);
    EIdClosedBeforeEnd(std::int64_t written, std::int64_t expected, const std::string& message);
    std::int64_t Written;  // body bytes written to the stream
    std::int64_t Expected; // the announced length, -1 when none was (chunked)
};
// The kernel pipe that carries a body into a file could not be made, or
// gave back fewer bytes than it held.
class EIdPipeError : public EIdException {
public:
    explicit EIdPipeError(const std::string& message, int lastError = 0)
        : EIdException(message), LastError(lastError) {}
    int LastError; // errno of the failed call; 0 when bytes went missing
};
// An address whose scheme is neither http nor https.
class EIdUnknownProtocol : public EIdException {
public:
    using EIdException::EIdException;
};
// An address that cannot be requested: no host, a bad host or port.
class EIdInvalidAddress : public EIdException {
public:
    using EIdException::EIdException;
};
// The encrypted connection of an https address could not be set up. Each
// kind below says why; the message names the host and OpenSSL's reason.
class EIdTlsError : public EIdException {
public:
    using EIdException::EIdException;
};
// The server's certificate does not lead to an authority that the system
// trusts (unknown or self-signed issuer, bad signature, unusable chain).
class EIdTlsUntrustedCertificate : public EIdTlsError {
public:
    using EIdTlsError::EIdTlsError;
};
// The server's certificate, or one of its chain, is expired or not yet valid.
class EIdTlsCertificateExpired : public EIdTlsError {
public:
    using EIdTlsError::EIdTlsError;
};
// The server's certificate is valid but made out for another host.
class EIdTlsHostMismatch : public EIdTlsError {
public:
    using EIdTlsError::EIdTlsError;
};
// The handshake itself failed: no common protocol version or cipher, a peer
// that does not speak TLS, a connection closed or reset during it.
class EIdTlsHandshakeFailed : public EIdTlsError {
public:
    using EIdTlsError::EIdTlsError;
};
// A host name that has no ASCII form (IDNA): it cannot be looked up.
class EIdBadHostName : public EIdInvalidAddress {
public:
    EIdBadHostName(const std::string& message, std::string host)
        : EIdInvalidAddress(message), Host(std::move(host)) {}
    std::string Host; // as the address wrote it
};
// A proxy could not carry the request. Proxy names it as "host:port": the
// credentials of its address are never put in a failure.
class EIdProxyError : public EIdException {
public:
    EIdProxyError(const std::string& message, std::string proxy)
        : EIdException(message), Proxy(std::move(proxy)) {}
    std::string Proxy;
};
// No connection to the proxy: Cause is the failure that the connect raised
// (EIdHostNotFound, EIdConnectTimeout, EIdSocketError).
class EIdProxyUnreachable : public EIdProxyError {
public:
    EIdProxyUnreachable(std::string proxy, std::exception_ptr cause)
        : EIdProxyError("Proxy unreachable", std::move(proxy)), Cause(std::move(cause)) {}
    std::exception_ptr Cause;
};
// The proxy answered 407.
class EIdProxyAuthentication : public EIdProxyError {
public:
    EIdProxyAuthentication(std::string proxy, bool credentialsSent)
        : EIdProxyError("Proxy authentication required", std::move(proxy)),
          CredentialsSent(credentialsSent) {}
    bool CredentialsSent; // it refused the ones of its address, rather than asking for some
};
// The proxy did not open the tunnel to Destination ("host:port").
class EIdProxyRefused : public EIdProxyError {
public:
    EIdProxyRefused(std::string proxy, std::string destination, int code)
        : EIdProxyError("Proxy refused the tunnel", std::move(proxy)),
          Destination(std::move(destination)), ErrorCode(code) {}
    std::string Destination;
    int ErrorCode; // -1 when it answered nothing readable
};
// A proxy of another kind than http (socks, say).
class EIdProxyUnsupported : public EIdProxyError {
public:
    EIdProxyUnsupported(std::string proxy, std::string kind)
        : EIdProxyError("Unsupported proxy", std::move(proxy)), Kind(std::move(kind)) {}
    std::string Kind; // the scheme of its address, in small letters
};
// The system's proxy configuration (a PAC file, WPAD) gave no answer in
// time; no proxy was chosen, so there is none to name.
class EIdProxyLookupTimeout : public EIdProxyError {
public:
    EIdProxyLookupTimeout() : EIdProxyError("Proxy configuration timed out", "") {}
};
// A status that is neither a success nor a followed redirect.
class EIdHTTPProtocolException : public EIdException {
public:
    EIdHTTPProtocolException(int code, std::string responseText, std::string errorMessage)
        : EIdException(responseText), ErrorCode(code), ResponseText(std::move(responseText)),
          ErrorMessage(std::move(errorMessage)) {}
    int ErrorCode;
    std::string ResponseText;
    std::string ErrorMessage; // the response body, if any
};
// A redirect to be followed that names no destination ("Location").
class EIdRedirectWithoutLocation : public EIdHTTPProtocolException {
public:
    EIdRedirectWithoutLocation(int code, std::string responseText)
        : EIdHTTPProtocolException(code, std::move(responseText),
                                   "Redirect without a destination") {}
};

} // namespace vorlane::http
