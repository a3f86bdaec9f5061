// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/tests/script_server.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::test {

namespace {

// Every wait polls in steps this long, so a stopping server is noticed within about this many
// milliseconds.
constexpr int kPollMs = 20;
// The first byte of a TLS record that carries a handshake message.
constexpr unsigned char kHandshakeRecord = 0x16;

// False when the client went away.
bool SendAll(int fd, std::string_view bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. A
        // short send advances sent, and the rest goes out in the next round.
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // A TLS connection's socket does not block.
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, kPollMs);
                continue;
            }
            // Any other error, such as a broken pipe or a reset, means the client is gone.
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

std::string TlsFailure(const std::string& what) {
    char reason[256] = "";
    // ERR_get_error removes the oldest error from this thread's OpenSSL queue, so the message
    // names the first failure of the call.
    ERR_error_string_n(ERR_get_error(), reason, sizeof reason);
    return "ScriptServer: " + what + ": " + reason;
}

// Keeps the host name of the client's handshake with the connection.
int NoteServerName(SSL* ssl, int*, void*) {
    // SSL_get_app_data points at the Link's serverName, which StartTls sets before the handshake;
    // a client that sends no name leaves it empty. Returning OK lets the handshake go on either
    // way.
    if (const char* name = SSL_get_servername(ssl, TLSEXT_NAMETYPE_host_name))
        *static_cast<std::string*>(SSL_get_app_data(ssl)) = name;
    return SSL_TLSEXT_ERR_OK;
}

// Sends wire a piece at a time, ms apart. False when the client went away.
bool SendInPieces(int fd, std::string_view wire, std::size_t piece, int ms) {
    // For a 10-byte wire and a piece of 4, this sends 4, 4 and 2 bytes with a pause before the
    // second and the third; nothing waits before the first.
    for (std::size_t at = 0; at < wire.size(); at += piece) {
        if (at > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        if (!SendAll(fd, wire.substr(at, piece)))
            return false;
    }
    return true;
}

// Until it goes, what the session writes stays in memory, to be sent by hand.
class HeldWrites {
public:
    explicit HeldWrites(SSL* ssl)
        : ssl_(ssl), socket_(SSL_get_wbio(ssl)), memory_(BIO_new(BIO_s_mem())) {
        // SSL_set0_wbio frees the write BIO it replaces, so the socket BIO takes an extra
        // reference here and survives until the destructor puts it back.
        if (memory_ == nullptr || BIO_up_ref(socket_) != 1)
            throw std::runtime_error(TlsFailure("no memory BIO"));
        SSL_set0_wbio(ssl_, memory_);
    }
    ~HeldWrites() { SSL_set0_wbio(ssl_, socket_); } // frees the memory BIO
    HeldWrites(const HeldWrites&) = delete;
    HeldWrites& operator=(const HeldWrites&) = delete;

    // What was written since the last call.
    std::string Take() {
        char* data = nullptr;
        // BIO_get_mem_data gives the buffered length and a pointer into the BIO. The bytes are
        // copied before BIO_reset empties it, so each call returns only new output.
        const long size = BIO_get_mem_data(memory_, &data);
        std::string out(data, static_cast<std::size_t>(std::max(size, 0L)));
        (void)BIO_reset(memory_);
        return out;
    }

private:
    SSL* ssl_;
    // Kept alive by its own reference while the memory BIO stands in for it.
    BIO* socket_;
    BIO* memory_; // the session's own while it is held
};

} // namespace

// One accepted connection, with its TLS session once the handshake is done.
class ScriptServer::Link {
public:
    explicit Link(int fd) : fd(fd) {}
    // The session is freed before its descriptor closes. Copying is deleted because each Link
    // closes its fd when it goes.
    ~Link() {
        if (ssl != nullptr)
            SSL_free(ssl);
        if (fd >= 0)
            ::close(fd);
    }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    int fd;
    SSL* ssl = nullptr;
    // Filled by NoteServerName through the session's app data during the handshake.
    std::string serverName;
};

Action Send(std::string bytes) {
    // Fields go in the order kind, bytes, ms, count. count carries the byte total for Fill, the
    // record size for Records and the piece size for Trickle.
    return {Action::Kind::Send, std::move(bytes), 0};
}
Action Fill(std::int64_t count) {
    return {Action::Kind::Fill, {}, 0, count};
}
Action Records(std::string bytes, std::size_t recordSize) {
    return {Action::Kind::Records, std::move(bytes), 0, static_cast<std::int64_t>(recordSize)};
}

Action Trickle(std::string bytes, std::size_t pieceSize, int ms) {
    return {Action::Kind::Trickle, std::move(bytes), ms, static_cast<std::int64_t>(pieceSize)};
}
char FillByte(std::int64_t i) {
    // The pattern repeats every 23 bytes: i = 0 gives 'A', i = 22 gives 'W', and i = 23 gives 'A'
    // again.
    return static_cast<char>('A' + i % 23);
}
Action Pause(int ms) {
    return {Action::Kind::Pause, {}, ms};
}
Action Close() {
    return {Action::Kind::Close, {}, 0};
}
Action Reset() {
    return {Action::Kind::Reset, {}, 0};
}
Action Drop() {
    return {Action::Kind::Drop, {}, 0};
}

std::string Response(const std::string& statusLine, const std::vector<std::string>& headers,
                     const std::string& body) {
    // Response("HTTP/1.1 200 OK", {"Content-Length: 1"}, "x") gives "HTTP/1.1 200
    // OK\r\nContent-Length: 1\r\n\r\nx"; with no headers, the status line is followed directly by
    // two line ends.
    std::string out = statusLine + "\r\n";
    for (const auto& h : headers)
        out += h + "\r\n";
    return out + "\r\n" + body;
}

ScriptServer::ScriptServer(std::string address, std::uint16_t port) : address_(std::move(address)) {
    Listen(port);
}

ScriptServer::ScriptServer(const TlsFiles& tls, std::string address, std::uint16_t port)
    : address_(std::move(address)) {
    tls_ = SSL_CTX_new(TLS_server_method());
    if (tls_ == nullptr)
        throw std::runtime_error(TlsFailure("no TLS context"));
    // A maxVersion of 0 puts no upper bound on the version. A nonzero cap below TLS 1.2 also drops
    // the minimum to the lowest version OpenSSL knows.
    if (tls.maxVersion != 0 && tls.maxVersion < TLS1_2_VERSION) {
        // OpenSSL allows the old versions at security level 0 only.
        SSL_CTX_set_security_level(tls_, 0);
        SSL_CTX_set_min_proto_version(tls_, 0);
    } else {
        SSL_CTX_set_min_proto_version(tls_, TLS1_2_VERSION);
    }
    SSL_CTX_set_max_proto_version(tls_, tls.maxVersion);
    tricklePiece_ = tls.tricklePiece;
    trickleMs_ = tls.trickleMs;
    // A client that goes away without close_notify ends the connection like any other.
    SSL_CTX_set_options(tls_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_tlsext_servername_callback(tls_, NoteServerName);
    if (SSL_CTX_use_certificate_chain_file(tls_, tls.certificate.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_, tls.key.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(tls_) != 1) {
        // A constructor that throws runs no destructor, so the context is freed here by hand, and
        // again around Listen below.
        const std::string failure = TlsFailure("cannot use " + tls.certificate);
        SSL_CTX_free(tls_);
        throw std::runtime_error(failure);
    }
    try {
        Listen(port);
    } catch (...) {
        SSL_CTX_free(tls_);
        throw;
    }
}

void ScriptServer::Listen(std::uint16_t port) {
    // An address with a colon is IPv6.
    const bool v6 = address_.find(':') != std::string::npos;
    sockaddr_storage ss{};
    socklen_t len = 0;
    bool parsed = false;
    if (v6) {
        auto& sa = reinterpret_cast<sockaddr_in6&>(ss);
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        parsed = ::inet_pton(AF_INET6, address_.c_str(), &sa.sin6_addr) == 1;
        len = sizeof sa;
    } else {
        auto& sa = reinterpret_cast<sockaddr_in&>(ss);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        parsed = ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr) == 1;
        len = sizeof sa;
    }
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR lets a new server bind a port whose earlier connections still wait in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // A failed parse, bind or listen closes the socket and throws, so no serving thread starts.
    if (!parsed || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("ScriptServer: cannot listen on " + address_);
    }
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
    // When port is 0 the system picks one; getsockname reads back the port actually bound, which
    // HostPort and Url report.
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                     : reinterpret_cast<sockaddr_in&>(ss).sin_port);
    // The serving thread starts last, once listenFd_ and port_ are set.
    thread_ = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer() {
    {
        // Stopping reads stop_ under the same mutex. Run and every wait check it at least every
        // kPollMs, so the join below returns soon after.
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Run joins every worker before it returns. The listening socket closes only after that, so no
    // poll sees a closed descriptor.
    thread_.join();
    ::close(listenFd_);
    if (tls_ != nullptr)
        SSL_CTX_free(tls_);
}

std::string ScriptServer::HostPort() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::string ScriptServer::Url(const std::string& pathAndQuery) const {
    return (tls_ != nullptr ? "https://" : "http://") + HostPort() + pathAndQuery;
}

void ScriptServer::AddConnection(std::vector<Exchange> exchanges, Exchange onAccept) {
    std::lock_guard lock(mutex_);
    // Scripts are used in the order given, one per accepted connection. A connection accepted when
    // none is left gets an empty script.
    scripts_.push_back({std::move(exchanges), std::move(onAccept)});
}

std::vector<std::string> ScriptServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> ScriptServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t ScriptServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    // One entry is made per accepted connection at accept time, so a connection that sent nothing
    // still counts.
    return received_.size();
}

std::vector<bool> ScriptServer::Encrypted() const {
    std::lock_guard lock(mutex_);
    return encrypted_;
}

std::vector<std::string> ScriptServer::ServerNames() const {
    std::lock_guard lock(mutex_);
    return serverNames_;
}

bool ScriptServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // ReadHead notifies changed_ after each recorded head. The result is false when the timeout
    // passes with fewer than n heads.
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

bool ScriptServer::Stopping() const {
    std::lock_guard lock(mutex_);
    return stop_;
}

bool ScriptServer::WaitFor(int fd, short events) const {
    for (;;) {
        if (Stopping())
            return false;
        pollfd p{fd, events, 0};
        // True on any event, an error or a hang-up included, and the caller's read or write then
        // reports it. The wait never times out; it only ends when the server stops.
        if (::poll(&p, 1, kPollMs) > 0)
            return true;
    }
}

void ScriptServer::Run() {
    std::vector<std::thread> workers;
    for (;;) {
        if (Stopping())
            break;
        pollfd p{listenFd_, POLLIN, 0};
        // Polling before accept keeps the loop from blocking, so stop_ is seen between
        // connections.
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        Script script;
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            // The connection's index into received_, encrypted_ and serverNames_ is fixed here.
            // All three grow together under the lock before the worker writes to its slot.
            index = received_.size();
            received_.emplace_back();
            encrypted_.push_back(false);
            serverNames_.emplace_back();
            if (!scripts_.empty()) {
                script = std::move(scripts_.front());
                scripts_.pop_front();
            }
        }
        // Each connection on its own thread: a client may keep one open
        // while it opens the next.
        workers.emplace_back(
            [this, fd, index, s = std::move(script)]() mutable { Serve(fd, index, std::move(s)); });
    }
    for (auto& w : workers)
        w.join();
}

// The handshake, when the client's first byte opens one. False when the
// connection is over: the handshake failed or the server stops.
bool ScriptServer::StartTls(Link& link, std::size_t index) {
    unsigned char first = 0;
    ssize_t n = 0;
    do {
        if (!WaitFor(link.fd, POLLIN))
            return false;
        // MSG_PEEK leaves the byte in the socket, for SSL_accept or, when the client speaks plain
        // HTTP, for ReadHead.
        n = ::recv(link.fd, &first, 1, MSG_PEEK);
    } while (n < 0 && errno == EINTR);
    // Zero means the client closed before sending anything.
    if (n <= 0)
        return false;
    if (first != kHandshakeRecord)
        return true; // plain HTTP on the TLS port
    // Non-blocking from here, so that every wait can see the server stop.
    ::fcntl(link.fd, F_SETFL, ::fcntl(link.fd, F_GETFL) | O_NONBLOCK);
    link.ssl = SSL_new(tls_);
    if (link.ssl == nullptr)
        return false;
    // The app data must be set before SSL_accept, since NoteServerName writes through it during
    // the handshake.
    SSL_set_app_data(link.ssl, &link.serverName);
    SSL_set_fd(link.ssl, link.fd);
    std::optional<HeldWrites> held;
    if (tricklePiece_ > 0)
        held.emplace(link.ssl);
    for (;;) {
        const int r = SSL_accept(link.ssl);
        // With writes held, each step's handshake output is sent in pieces before its result is
        // looked at, so the flight that completes the handshake still goes out.
        if (held && !SendInPieces(link.fd, held->Take(), tricklePiece_, trickleMs_))
            return false;
        if (r == 1)
            break;
        const int error = SSL_get_error(link.ssl, r);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(link.fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                return false;
            continue;
        }
        // The client refused the certificate, or is gone.
        ERR_clear_error();
        return false;
    }
    std::lock_guard lock(mutex_);
    // Only a finished handshake marks the connection encrypted and records the name the client
    // asked for.
    encrypted_[index] = true;
    serverNames_[index] = link.serverName;
    return true;
}

// Reads up to the end of one request head. False at the end of the stream
// or when the server stops.
bool ScriptServer::ReadHead(Link& link, std::size_t index, std::string& pending,
                            std::string& head) {
    for (;;) {
        // Bytes after the blank line stay in pending for the next call. With "GET /1
        // ...\r\n\r\nGET /2", the first call returns the /1 head, and "GET /2" waits for the rest.
        if (auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
            head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            std::lock_guard lock(mutex_);
            // requests_ gets heads only, while received_ below gets every byte read, bodies
            // included.
            requests_.push_back(head);
            changed_.notify_all();
            return true;
        }
        char buf[4096];
        ssize_t n = 0;
        if (link.ssl == nullptr) {
            if (!WaitFor(link.fd, POLLIN))
                return false;
            n = ::recv(link.fd, buf, sizeof buf, 0);
            if (n < 0 && errno == EINTR)
                continue;
        } else {
            // Once TLS is on the socket does not block, so a want-read or want-write result waits
            // on the descriptor and retries.
            n = SSL_read(link.ssl, buf, sizeof buf);
            if (n <= 0) {
                const int error = SSL_get_error(link.ssl, static_cast<int>(n));
                if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
                    if (!WaitFor(link.fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                        return false;
                    continue;
                }
                ERR_clear_error();
            }
        }
        // The end of the stream, a read error or a TLS error all end the read with false.
        if (n <= 0)
            return false;
        pending.append(buf, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        received_[index].append(buf, static_cast<std::size_t>(n));
    }
}

// Ends the connection in order: close_notify first when notify (TLS only),
// then the end of the stream; what the client still sends is recorded.
void ScriptServer::CloseOrderly(Link& link, std::size_t index, std::string& pending, bool notify) {
    if (link.ssl != nullptr && notify) {
        for (;;) {
            // A result of 0 or 1 means close_notify went out. Only a negative result retries,
            // after waiting as the error asks.
            const int r = SSL_shutdown(link.ssl);
            if (r >= 0)
                break;
            const int error = SSL_get_error(link.ssl, r);
            if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
                !WaitFor(link.fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT))
                break;
        }
        ERR_clear_error();
    }
    ::shutdown(link.fd, SHUT_WR);
    std::string head;
    // Heads read here are recorded like any other, so a request sent on the closing connection
    // shows in Requests and Received. The loop ends at the client's close or the server's stop.
    while (ReadHead(link, index, pending, head)) {
    }
}

bool ScriptServer::SendBytes(Link& link, std::string_view bytes) {
    if (link.ssl == nullptr)
        return SendAll(link.fd, bytes);
    // Without partial-write mode, which this context does not set, a positive SSL_write has taken
    // all the bytes, so the loop only repeats a write that had to wait. Empty input returns true
    // at once.
    for (int r; !bytes.empty() &&
                (r = SSL_write(link.ssl, bytes.data(), static_cast<int>(bytes.size()))) <= 0;) {
        const int error = SSL_get_error(link.ssl, r);
        if ((error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) ||
            !WaitFor(link.fd, error == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT)) {
            ERR_clear_error();
            return false;
        }
    }
    return true;
}

bool ScriptServer::SendSlowly(Link& link, const Action& trickle) {
    // For TLS the whole text is sealed into records in memory first, so the pieces are cut from
    // the ciphertext and may split a record.
    std::string wire = trickle.bytes;
    if (link.ssl != nullptr) {
        HeldWrites held(link.ssl);
        if (SSL_write(link.ssl, wire.data(), static_cast<int>(wire.size())) !=
            static_cast<int>(wire.size()))
            throw std::runtime_error(TlsFailure("cannot make the record"));
        wire = held.Take();
    }
    return SendInPieces(link.fd, wire, static_cast<std::size_t>(trickle.count), trickle.ms);
}

bool ScriptServer::SendRecords(Link& link, const Action& records) {
    if (link.ssl == nullptr)
        return SendAll(link.fd, records.bytes);
    HeldWrites held(link.ssl);
    const auto size = static_cast<std::size_t>(records.count);
    // Each write seals at most count bytes: 10 bytes with a count of 4 become writes of 4, 4 and
    // 2, and all the records then go out in one send.
    for (std::size_t at = 0; at < records.bytes.size(); at += size) {
        const std::string_view record = std::string_view(records.bytes).substr(at, size);
        if (SSL_write(link.ssl, record.data(), static_cast<int>(record.size())) !=
            static_cast<int>(record.size()))
            throw std::runtime_error(TlsFailure("cannot make the record"));
    }
    return SendAll(link.fd, held.Take());
}

bool ScriptServer::Perform(Link& link, std::size_t index, const Exchange& actions,
                           std::string& pending) {
    for (const Action& a : actions) {
        switch (a.kind) {
        case Action::Kind::Send:
            SendBytes(link, a.bytes); // a client gone away shows on its side
            break;
        case Action::Kind::Fill: {
            // A whole number of the pattern's periods, so that every piece is the same.
            constexpr std::int64_t kPiece = 23 * 8192;
            std::string piece(kPiece, '\0');
            for (std::int64_t i = 0; i < kPiece; ++i)
                piece[static_cast<std::size_t>(i)] = FillByte(i);
            // With a count of 400000 and a piece of 188416 bytes, this sends 188416, 188416 and
            // 23168 bytes, and it stops early if the client goes.
            for (std::int64_t left = a.count; left > 0; left -= kPiece)
                if (!SendBytes(link, std::string_view(piece).substr(
                                         0, static_cast<std::size_t>(std::min(left, kPiece)))))
                    break;
            break;
        }
        case Action::Kind::Trickle:
            SendSlowly(link, a);
            break;
        case Action::Kind::Records:
            SendRecords(link, a);
            break;
        case Action::Kind::Pause:
            std::this_thread::sleep_for(std::chrono::milliseconds(a.ms));
            break;
        case Action::Kind::Reset: {
            // Linger on with a zero time makes the close in Link's destructor send a reset instead
            // of a normal end.
            linger l{1, 0};
            ::setsockopt(link.fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
            // false ends Serve, whose Link then closes the socket.
            return false;
        }
        case Action::Kind::Close:
            // Close sends close_notify on TLS; Drop ends the stream without it.
            CloseOrderly(link, index, pending, true);
            return false;
        case Action::Kind::Drop:
            CloseOrderly(link, index, pending, false);
            return false;
        }
    }
    // true when every action ran and the connection stays up for the next exchange.
    return true;
}

void ScriptServer::Serve(int fd, std::size_t index, Script script) {
    Link link(fd);
    std::string pending, head;
    // onAccept runs before any handshake, so its actions reach the client ahead of any TLS byte.
    if (!Perform(link, index, script.onAccept, pending))
        return;
    if (tls_ != nullptr && !StartTls(link, index))
        return;
    for (const Exchange& exchange : script.exchanges) {
        // Each exchange waits for one full request head first. A client that closes, or a server
        // that stops, ends the connection here.
        if (!ReadHead(link, index, pending, head))
            return;
        if (!Perform(link, index, exchange, pending))
            return;
    }
    // Out of script: a further request is recorded and answered by a close.
    if (ReadHead(link, index, pending, head) && link.ssl != nullptr)
        CloseOrderly(link, index, pending, true);
}

} // namespace vorlane::test
