// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/connection.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "download/http/connect_race.h"
#include "download/http/errors.h"

namespace vorlane::http {

namespace {

short PollEvents(TlsWait wait) {
    return wait == TlsWait::Readable ? POLLIN : POLLOUT;
}

} // namespace

void Connection::Shut() {
    if (tls_) {
        tls_->Shutdown();
        tls_.reset();
    }
    fd_.Reset();
    peerClosed_ = false;
}

bool Connection::Reusable() {
    if (!fd_.Valid() || peerClosed_ || Buffered() != 0 || (tls_ && tls_->Pending() > 0))
        return false;
    // Readable now means either a close from the server or bytes nobody asked
    // for; over TLS it may also be records of the protocol's own, sent after
    // the handshake.
    pollfd p{fd_.Get(), POLLIN, 0};
    if (::poll(&p, 1, 0) == 0)
        return true;
    return tls_ && tls_->OnlyRecordsOfItsOwn();
}

// A literal address is used as it stands; a host name is looked up beside
// the wait, within the same limit as the connect that follows.
AddressList Connection::Resolve(const std::string& host, std::uint16_t port, const Waits& waits,
                                TimeLimit& deadline) {
    if (AddressList literal = LiteralAddresses(host, port))
        return literal;
    Resolver::Lookup lookup = resolver_.Start(host, port);
    // Given up here, the lookup is abandoned when it goes out of scope.
    if (!WaitFor(lookup.Fd(), POLLIN, waits, deadline))
        throw EIdNameServerTimeout("Connect timed out while looking up \"" + host + "\".");
    return lookup.Take();
}

void Connection::Connect(const std::string& host, std::uint16_t port, const Waits& waits,
                         const TlsContext* tls) {
    auto deadline = Deadline(waits.connectTimeout);
    AddressList list = Resolve(host, port, waits, deadline);

    fd_ = ConnectFirst(list.get(), waits, deadline);
    if (tls)
        StartTls(*tls, host, waits, deadline);
}

void Connection::StartTls(const TlsContext& tls, const std::string& serverName,
                          const Waits& waits) {
    auto deadline = Deadline(waits.connectTimeout);
    StartTls(tls, serverName, waits, deadline);
}

void Connection::StartTls(const TlsContext& tls, const std::string& serverName, const Waits& waits,
                          TimeLimit& deadline) {
    try {
        tls_ = std::make_unique<TlsSession>(tls, fd_.Get(), serverName);
        Handshake(waits, deadline);
    } catch (...) {
        tls_.reset(); // no close_notify for a handshake that never ended
        Close();
        throw;
    }
}

// Every wait of the handshake has the stall limit as well as what is left
// of the connect limit.
void Connection::Handshake(const Waits& waits, TimeLimit& deadline) {
    TlsWait wait = TlsWait::Readable;
    while (!tls_->Handshake(wait)) {
        const TimeLimit before = Earlier(deadline, Deadline(waits.readTimeout));
        TimeLimit limit = before;
        const bool ready = WaitFor(fd_.Get(), PollEvents(wait), waits, limit);
        if (deadline)
            *deadline += *limit - *before; // the time the idle callback took
        if (!ready) {
            if (Passed(deadline))
                throw EIdConnectTimeout("Connect timed out during the TLS handshake.");
            throw EIdReadTimeout("Read timed out during the TLS handshake.");
        }
    }
}

void Connection::Send(const std::string& data, const Waits& waits) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        TlsWait wait = TlsWait::Writable;
        const ssize_t n =
            tls_ ? tls_->Write(data.data() + sent, data.size() - sent, wait)
                 : ::send(fd_.Get(), data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                auto deadline = Deadline(waits.readTimeout);
                if (!WaitFor(fd_.Get(), PollEvents(wait), waits, deadline))
                    throw EIdReadTimeout("Send timed out.");
                continue;
            }
            int err = errno;
            Close();
            ThrowSocketError(err);
        }
        sent += static_cast<std::size_t>(n);
        waits.Idle();
    }
}

std::size_t Connection::ReceiveInto(char* at, std::size_t max, const Waits& waits) {
    if (peerClosed_)
        return 0;
    return Take(
        [&](short& events) -> ssize_t {
            if (!tls_)
                return ::recv(fd_.Get(), at, max, 0);
            TlsWait wait = TlsWait::Readable;
            const long got = tls_->Read(at, max, wait);
            events = PollEvents(wait);
            return got;
        },
        waits);
}

std::size_t Connection::SpliceInto(int pipe, std::size_t max, const Waits& waits) {
    if (tls_)
        return kUseBuffer; // the bytes on the socket are not the body's
    if (peerClosed_ || max == 0)
        return 0;
    return Take(
        [&](short&) -> ssize_t {
            ssize_t n =
                ::splice(fd_.Get(), nullptr, pipe, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0 && (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP))
                return kUseBufferResult;
            if (n >= 0 || errno != EAGAIN)
                return n;
            // Either the socket is empty or the pipe has no slot left: a
            // socket that is readable and still gives nothing means the latter.
            pollfd p{fd_.Get(), POLLIN, 0};
            if (::poll(&p, 1, 0) != 1)
                return -1;
            n = ::splice(fd_.Get(), nullptr, pipe, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            if (n < 0 && errno == EAGAIN)
                return kUseBufferResult;
            return n;
        },
        waits);
}

template <typename Attempt> std::size_t Connection::Take(Attempt attempt, const Waits& waits) {
    // Data that is already there is taken without a poll; only an empty
    // socket is waited for, with the idle callback after each slice.
    bool waited = false;
    for (;;) {
        short events = POLLIN;
        ssize_t n = attempt(events);
        if (n == kUseBufferResult)
            return kUseBuffer;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                // The limit is for silence: every byte that comes starts it
                // again, also one that is only part of a TLS record.
                auto deadline = Deadline(waits.readTimeout);
                const auto before = Earlier(deadline, waits.wakeAt);
                auto limit = before;
                if (!WaitFor(fd_.Get(), events, waits, limit)) {
                    if (deadline)
                        *deadline += *limit - *before; // the time the idle callback took
                    if (waits.wakeAt && !Passed(deadline))
                        return kWoken;
                    throw EIdReadTimeout("Read timed out.");
                }
                waited = true;
                continue;
            }
            int err = errno;
            ThrowSocketError(err);
        }
        if (n == 0)
            peerClosed_ = true;
        // A transfer that never has to wait still lets the caller's window
        // run at the idle interval.
        const auto now = SteadyClock::now();
        if (waited)
            lastIdle_ = now;
        else if (n > 0 && now - lastIdle_ >= std::chrono::milliseconds(IdleSlice(waits))) {
            lastIdle_ = now;
            waits.Idle();
        }
        return static_cast<std::size_t>(n);
    }
}

} // namespace vorlane::http
