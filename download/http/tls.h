// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The encrypted layer under an https connection, through OpenSSL 3: TLS 1.2
// or later, the server's chain verified against the system's trust store
// and its certificate checked against the host name. Calls never block:
// each says what the socket must become ready for before it is tried again,
// so that the connection's waits (limits, idle callback) serve both schemes.

#include <cstddef>
#include <memory>
#include <string>

#include <openssl/types.h>

namespace vorlane::http {

// What a call that could not finish waits for on the socket.
enum class TlsWait { Readable, Writable };

// The settings shared by the connections of one client. The trust store is
// read when the context is made: OpenSSL's default verify paths, which
// SSL_CERT_FILE and SSL_CERT_DIR override.
class TlsContext {
public:
    TlsContext(); // throws EIdTlsError when OpenSSL cannot set it up
    SSL_CTX* Get() const { return ctx_.get(); }

private:
    struct Free {
        void operator()(SSL_CTX* ctx) const;
    };
    std::unique_ptr<SSL_CTX, Free> ctx_;
};

class TlsSession {
public:
    // For the connected socket fd (which the session does not own), to the
    // server named host: a host name, or an IP literal (IPv6 in brackets).
    TlsSession(const TlsContext& context, int fd, const std::string& host);

    // One step of the handshake: true once it is over, false with wait set
    // when it needs the socket. Throws the EIdTlsError that says why it failed.
    bool Handshake(TlsWait& wait);

    // Like recv(2): bytes read, 0 at the end of the stream, -1 with wait set
    // when nothing can be read yet. Throws EIdSocketError on a broken stream.
    long Read(char* data, std::size_t size, TlsWait& wait);
    // Like send(2): bytes taken, or -1 with wait set.
    long Write(const char* data, std::size_t size, TlsWait& wait);
    // Decrypted bytes that wait inside the session, which a poll cannot see.
    std::size_t Pending() const;
    // Takes in, without waiting, what has come: true when it was only TLS's
    // own records (session tickets, say), false when data or the end came.
    bool OnlyRecordsOfItsOwn();
    // The end of the stream came without the server's close_notify: a cut
    // that a third party could have made.
    bool ClosedWithoutNotify() const { return closedWithoutNotify_; }
    // Sends close_notify when the socket takes it at once; never waits.
    void Shutdown();

private:
    struct Free {
        void operator()(SSL* ssl) const;
    };
    std::unique_ptr<SSL, Free> ssl_;
    std::string host_;
    bool closedWithoutNotify_ = false;
};

} // namespace vorlane::http
