#pragma once

// Our HTTP/1.1 client: HTTP over POSIX sockets, and https through OpenSSL
// with the server's certificate verified; one connection at a time, with a
// redirect hook that may call back into the same client, and block-by-block
// work reports. Everything runs on the caller's thread; the
// idle callback is where the caller keeps its window alive during waits.

#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace vorlane::http {

enum class TWorkMode { wmRead, wmWrite };
enum class THTTPMethod { hmHead, hmGet };

// Failures. Every failure of a call is one of these.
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
// The host name could not be resolved into an address.
class EIdHostNotFound : public EIdSocketError {
public:
    using EIdSocketError::EIdSocketError;
};
class EIdConnectTimeout : public EIdException {
public:
    using EIdException::EIdException;
};
// No data for ReadTimeout milliseconds.
class EIdReadTimeout : public EIdException {
public:
    using EIdException::EIdException;
};
// A status or header line longer than the line limit.
class EIdMaxLineLengthExceeded : public EIdException {
public:
    using EIdException::EIdException;
};
// A response that HTTP/1.1 does not allow to be read one way only: a bare CR
// in a line, a chunk size line that is not one, conflicting lengths.
class EIdMalformedResponse : public EIdException {
public:
    using EIdException::EIdException;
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

// Where Get writes a body.
class TStream {
public:
    virtual ~TStream() = default;
    virtual void Write(const char* data, std::size_t size) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;
    // Cut (or extend) the stream to size bytes.
    virtual void SetSize(std::int64_t size) = 0;

    // A stream over a file can take bytes that wait in a pipe without a copy
    // through user space (splice(2)); the client then moves bodies that way.
    virtual bool AcceptsPipe() const { return false; }
    // Moves size bytes from the pipe into the stream at its position and
    // returns how many it moved. Fewer than size means the kernel refuses
    // this way for the stream (its file system, for one); the rest is still
    // in the pipe and the caller writes it with Write.
    virtual std::size_t WriteFromPipe(int /*pipe*/, std::size_t /*size*/) { return 0; }
};

struct TIdHTTPRequest {
    std::string Accept = "text/html, */*";
    std::string ContentType = "text/html";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    bool BasicAuthentication = false;
};

// How the body that Get wrote into its stream ended. OnWorkEnd reads it from
// Response: beFailed when the body broke off (closed before its end, reset,
// stalled, malformed, the stream failed), and the failure then leaves Get.
enum class TBodyEnd { beNone, beComplete, beFailed };

struct TIdHTTPResponse {
    std::string ResponseText; // the whole status line, without its line end
    int ResponseCode = -1;
    TBodyEnd BodyEnd = TBodyEnd::beNone; // set before OnWorkEnd
    std::int64_t BodyCount = 0;          // body bytes written to the stream
};

class TIdHTTP {
public:
    using RedirectEvent = std::function<void(TIdHTTP& Sender, std::string& dest, int& NumRedirect,
                                             bool& Handled, THTTPMethod& VMethod)>;
    using WorkBeginEvent =
        std::function<void(TIdHTTP& Sender, TWorkMode AWorkMode, std::int64_t AWorkCountMax)>;
    using WorkEvent =
        std::function<void(TIdHTTP& Sender, TWorkMode AWorkMode, std::int64_t AWorkCount)>;
    using WorkEndEvent = std::function<void(TIdHTTP& Sender, TWorkMode AWorkMode)>;
    using IdleEvent = std::function<void()>;

    TIdHTTP();
    ~TIdHTTP();
    TIdHTTP(const TIdHTTP&) = delete;
    TIdHTTP& operator=(const TIdHTTP&) = delete;

    // Settings.
    bool HandleRedirects = true;
    int RedirectMaximum = 15;
    bool AllowCookies = true;
    // A server that goes silent must not hold a call for ever: both limits
    // are on by default; 0 turns one off.
    int ReadTimeout = 120000;   // milliseconds without data before EIdReadTimeout; 0: none
    int ConnectTimeout = 30000; // milliseconds for a connect before EIdConnectTimeout; 0: system's
    int IdleTimeOut = 250;      // at most this many milliseconds between idle calls while waiting
    std::size_t MaxLineLength = 16384;
    TIdHTTPRequest Request;

    // The response of the innermost call in progress (or of the last one).
    TIdHTTPResponse Response;

    RedirectEvent OnRedirect;
    WorkBeginEvent OnWorkBegin;
    WorkEvent OnWork;
    WorkEndEvent OnWorkEnd;
    IdleEvent OnIdle; // stands for the anti-freeze component

    void Head(const std::string& URL);
    void Get(const std::string& URL, TStream& Stream);

    // Close the open connection, if any.
    void Disconnect();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vorlane::http
