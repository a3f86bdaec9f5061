// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/tls.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <sys/socket.h>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// The socket under a session, read and written with our own calls: OpenSSL's
// socket BIO writes with write(2), and a peer gone away would raise SIGPIPE
// in the whole program.
int BioFd(BIO* bio) {
    // The descriptor lives in the BIO's data pointer as an integer, cast through intptr_t by
    // TlsSession's constructor, so it is read back the same way and no object is owned or freed.
    return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(bio)));
}

// A short send counts as success with *written set, and OpenSSL resumes from there because partial
// writes are enabled. EAGAIN sets the retry flag, which SSL_get_error turns into
// SSL_ERROR_WANT_WRITE. Any other failure returns 0 with errno kept, which Write then sees as
// SSL_ERROR_SYSCALL.
int BioWrite(BIO* bio, const char* data, std::size_t size, std::size_t* written) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::send(BioFd(bio), data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            *written = static_cast<std::size_t>(n);
            return 1;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_write(bio);
        return 0;
    }
}

int BioRead(BIO* bio, char* data, std::size_t size, std::size_t* read) {
    BIO_clear_retry_flags(bio);
    for (;;) {
        const ssize_t n = ::recv(BioFd(bio), data, size, 0);
        if (n > 0) {
            *read = static_cast<std::size_t>(n);
            return 1;
        }
        // recv returning 0 is the peer closing the socket. The EOF flag answers BIO_CTRL_EOF
        // below, and no retry flag is set, so OpenSSL sees an end and not a wait.
        if (n == 0) {
            BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            BIO_set_retry_read(bio);
        return 0;
    }
}

// Flush has nothing to do because every write goes straight to the socket; any other command gets
// 0.
long BioCtrl(BIO* bio, int cmd, long, void*) {
    switch (cmd) {
    case BIO_CTRL_FLUSH:
        return 1;
    case BIO_CTRL_EOF: // how OpenSSL tells a cut from a close_notify
        return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
    default:
        return 0;
    }
}

// Built once, on first use, and shared by every session. If BIO_meth_new fails, null is kept, and
// TlsContext's constructor throws on it.
const BIO_METHOD* SocketMethod() {
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vorlane socket");
        if (m) {
            BIO_meth_set_write_ex(m, BioWrite);
            BIO_meth_set_read_ex(m, BioRead);
            BIO_meth_set_ctrl(m, BioCtrl);
        }
        return m;
    }();
    return method;
}

std::string OpenSslReason() {
    // Peeks at the newest queued error without removing it. Callers clear the queue before each
    // OpenSSL call, so the error belongs to that call; with an empty queue the text is "no reason
    // given".
    const unsigned long e = ERR_peek_last_error();
    const char* reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
    return reason ? reason : "no reason given";
}

template <class E> [[noreturn]] void ThrowCertificate(const std::string& what, long result) {
    throw E("TLS: " + what + " (" + X509_verify_cert_error_string(result) + ")");
}

// Why a handshake failed, from the certificate check first: a refused
// certificate ends the handshake with an alert of its own.
[[noreturn]] void ThrowHandshakeFailure(SSL* ssl, int error, const std::string& host) {
    // Each case throws, so only X509_V_OK reaches the code below. Expired and not-yet-valid share
    // one exception type, and every other verify failure is reported as untrusted.
    switch (const long result = SSL_get_verify_result(ssl)) {
    case X509_V_OK:
        break;
    case X509_V_ERR_CERT_HAS_EXPIRED:
        ThrowCertificate<EIdTlsCertificateExpired>("the certificate of " + host + " has expired",
                                                   result);
    case X509_V_ERR_CERT_NOT_YET_VALID:
        ThrowCertificate<EIdTlsCertificateExpired>(
            "the certificate of " + host + " is not valid yet", result);
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        ThrowCertificate<EIdTlsHostMismatch>(
            "the certificate presented by " + host + " is made out for another name", result);
    default:
        ThrowCertificate<EIdTlsUntrustedCertificate>(
            "the certificate of " + host + " is not trusted", result);
    }
    // Handshake zeroes errno before SSL_connect, so a nonzero errno here is the socket's own
    // error. SYSCALL with errno 0, or OpenSSL's unexpected-EOF reason, means the peer hung up
    // mid-handshake.
    std::string why;
    if (error == SSL_ERROR_SYSCALL && errno != 0)
        why = std::strerror(errno);
    else if (error == SSL_ERROR_SYSCALL ||
             ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        why = "the server closed the connection";
    else
        why = OpenSslReason();
    throw EIdTlsHandshakeFailed("TLS: the handshake with " + host + " failed (" + why + ")");
}

// A read or write that needs the socket first: it fails as a non-blocking
// socket call does, with EAGAIN, and wait says for what.
bool MustWait(int error, TlsWait& wait) {
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE)
        return false;
    wait = error == SSL_ERROR_WANT_READ ? TlsWait::Readable : TlsWait::Writable;
    errno = EAGAIN;
    return true;
}

bool IsIpLiteral(const std::string& host) {
    // 16 bytes is large enough for an IPv6 address; the parsed bytes are thrown away and only
    // success matters.
    unsigned char address[16];
    return ::inet_pton(AF_INET, host.c_str(), address) == 1 ||
           ::inet_pton(AF_INET6, host.c_str(), address) == 1;
}

} // namespace

void TlsContext::Free::operator()(SSL_CTX* ctx) const {
    SSL_CTX_free(ctx);
}

TlsContext::TlsContext() : ctx_(SSL_CTX_new(TLS_client_method())) {
    // SocketMethod is built here so that a failure shows up when the client is set up and not at
    // its first connection.
    if (!ctx_ || !SocketMethod() || !SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) ||
        !SSL_CTX_set_default_verify_paths(ctx_.get()))
        throw EIdTlsError("TLS: OpenSSL could not be set up (" + OpenSslReason() + ")");
    // SSL_VERIFY_PEER without a callback makes a failed chain check abort the handshake;
    // ThrowHandshakeFailure reads the reason back with SSL_get_verify_result.
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // Send may hand over a request in pieces, each retried from where it stopped.
    SSL_CTX_set_mode(ctx_.get(),
                     SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
}

void TlsSession::Free::operator()(SSL* ssl) const {
    SSL_free(ssl);
}

TlsSession::TlsSession(const TlsContext& context, int fd, const std::string& host)
    : ssl_(SSL_new(context.Get())), host_(host) {
    // If SSL_new failed, no BIO is made and the same error is thrown; ssl_ is already a member, so
    // whatever was made is freed.
    BIO* bio = ssl_ ? BIO_new(SocketMethod()) : nullptr;
    if (!bio)
        throw EIdTlsError("TLS: OpenSSL could not make a session (" + OpenSslReason() + ")");
    BIO_set_data(bio, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    BIO_set_init(bio, 1);
    // One BIO serves both directions. The SSL frees it, but it never closes the descriptor.
    SSL_set_bio(ssl_.get(), bio, bio);

    // "[::1]" becomes "::1" for the address check, and "host.test." becomes "host.test".
    std::string name = host;
    if (name.size() >= 2 && name.front() == '[' && name.back() == ']')
        name = name.substr(1, name.size() - 2);
    else if (!name.empty() && name.back() == '.')
        name.pop_back(); // the absolute form names the same host
    bool named;
    if (IsIpLiteral(name)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), name.c_str()) == 1;
    } else {
        // A server name is sent for host names only, as TLS wants.
        SSL_set_hostflags(ssl_.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        named = SSL_set_tlsext_host_name(ssl_.get(), name.c_str()) == 1 &&
                SSL_set1_host(ssl_.get(), name.c_str()) == 1;
    }
    if (!named)
        throw EIdTlsError("TLS: the host name \"" + host + "\" cannot be checked");
}

bool TlsSession::Handshake(TlsWait& wait) {
    // Clearing the queue and errno first lets the code below take ERR_peek_last_error and errno as
    // coming from this call alone.
    ERR_clear_error();
    errno = 0;
    const int rc = SSL_connect(ssl_.get());
    if (rc == 1)
        return true;
    // On a WANT result the SSL keeps its state, and the next Handshake call resumes from there.
    // Any other error throws, so the switch never falls through.
    switch (const int error = SSL_get_error(ssl_.get(), rc)) {
    case SSL_ERROR_WANT_READ:
        wait = TlsWait::Readable;
        return false;
    case SSL_ERROR_WANT_WRITE:
        wait = TlsWait::Writable;
        return false;
    default:
        ThrowHandshakeFailure(ssl_.get(), error, host_);
    }
}

long TlsSession::Read(char* data, std::size_t size, TlsWait& wait) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    const int rc = SSL_read_ex(ssl_.get(), data, size, &got);
    if (rc == 1)
        return static_cast<long>(got);
    const int error = SSL_get_error(ssl_.get(), rc);
    if (MustWait(error, wait))
        return -1;
    switch (error) {
    // The server's close_notify arrived: a clean end.
    case SSL_ERROR_ZERO_RETURN:
        return 0;
    case SSL_ERROR_SYSCALL:
        // When -1 is returned here, wait is left untouched; errno not being EAGAIN tells the
        // caller it is not a wait.
        if (errno != 0)
            return -1; // the socket's own failure, a reset say
        // The TCP stream ended without close_notify. The read reports an end, and callers can ask
        // ClosedWithoutNotify whether it was a cut.
        closedWithoutNotify_ = true;
        return 0;
    default:
        // OpenSSL 3 reports a bare EOF as SSL_ERROR_SSL with this reason, so it is handled like
        // the SYSCALL case above.
        if (ERR_GET_REASON(ERR_peek_last_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
            closedWithoutNotify_ = true;
            return 0;
        }
        throw EIdSocketError("Socket Error: TLS: " + OpenSslReason(), EPROTO);
    }
}

long TlsSession::Write(const char* data, std::size_t size, TlsWait& wait) {
    ERR_clear_error();
    errno = 0;
    std::size_t put = 0;
    const int rc = SSL_write_ex(ssl_.get(), data, size, &put);
    if (rc == 1)
        return static_cast<long>(put);
    const int error = SSL_get_error(ssl_.get(), rc);
    if (MustWait(error, wait))
        return -1;
    switch (error) {
    case SSL_ERROR_SYSCALL:
        // With no socket error recorded, the failure is given as EPIPE so that the caller still
        // sees a broken connection in errno.
        if (errno == 0)
            errno = EPIPE;
        return -1;
    default:
        throw EIdSocketError("Socket Error: TLS: " + OpenSslReason(), EPROTO);
    }
}

std::size_t TlsSession::Pending() const {
    // Bytes decrypted from a record already read; the socket may poll as not readable while these
    // are still there.
    return static_cast<std::size_t>(SSL_pending(ssl_.get()));
}

bool TlsSession::OnlyRecordsOfItsOwn() {
    ERR_clear_error();
    char byte;
    std::size_t got = 0;
    // Peeking one byte makes OpenSSL process whatever is on the socket. WANT_READ means no
    // application data came. A peeked byte stays for the next Read, and an end or error also gives
    // false.
    const int rc = SSL_peek_ex(ssl_.get(), &byte, 1, &got);
    return rc != 1 && SSL_get_error(ssl_.get(), rc) == SSL_ERROR_WANT_READ;
}

void TlsSession::Shutdown() {
    ERR_clear_error();
    // A single try whose result is ignored. The queue is cleared after it so that nothing from the
    // shutdown is left behind.
    SSL_shutdown(ssl_.get());
    ERR_clear_error();
}

} // namespace vorlane::http
