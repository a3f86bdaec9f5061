#include "download/http/connection.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

using SteadyClock = std::chrono::steady_clock;

int IdleSlice(const Waits& waits) {
    return waits.idleTimeOut > 0 ? waits.idleTimeOut : 250;
}

[[noreturn]] void ThrowSocketError(int err) {
    throw EIdSocketError("Socket Error # " + std::to_string(err) + " " + std::strerror(err), err);
}

std::optional<SteadyClock::time_point> Deadline(int ms) {
    if (ms <= 0)
        return std::nullopt;
    return SteadyClock::now() + std::chrono::milliseconds(ms);
}

// One slice of a wait: at most idleTimeOut, and no later than the deadline.
int SliceMs(const Waits& waits, const std::optional<SteadyClock::time_point>& deadline) {
    int slice = IdleSlice(waits);
    if (deadline) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - SteadyClock::now());
        slice = static_cast<int>(std::clamp<long long>(left.count(), 0, slice));
    }
    return slice;
}

bool Passed(const std::optional<SteadyClock::time_point>& deadline) {
    return deadline && SteadyClock::now() >= *deadline;
}

std::optional<SteadyClock::time_point> Earlier(const std::optional<SteadyClock::time_point>& a,
                                               const std::optional<SteadyClock::time_point>& b) {
    if (!a || !b)
        return a ? a : b;
    return std::min(*a, *b);
}

short PollEvents(TlsWait wait) {
    return wait == TlsWait::Readable ? POLLIN : POLLOUT;
}

int PollOnce(int fd, short events, int ms) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = ::poll(&p, 1, ms);
        if (r >= 0)
            return r;
        if (errno != EINTR)
            ThrowSocketError(errno);
    }
}

// Waits until fd is ready for events; the idle callback runs after every
// slice. Returns false when the deadline passed first. A limit counts only
// the time spent waiting on fd: the time the idle callback takes (a modal
// dialog of the window, say) moves the deadline on, and the socket is looked
// at again before a timeout is declared.
bool WaitFor(int fd, short events, const Waits& waits,
             std::optional<SteadyClock::time_point>& deadline) {
    for (;;) {
        const int r = PollOnce(fd, events, SliceMs(waits, deadline));
        const auto idleStart = SteadyClock::now();
        waits.Idle();
        if (deadline)
            *deadline += SteadyClock::now() - idleStart;
        if (r > 0)
            return true;
        if (Passed(deadline))
            return PollOnce(fd, events, 0) > 0;
    }
}

// How long an attempt has before the next address is tried beside it
// (RFC 8305, section 5).
constexpr auto kAttemptDelay = std::chrono::milliseconds(250);

// Starts a non-blocking connect to a. Returns the socket, connected or
// connecting, or an invalid one with error set.
FileDescriptor StartConnect(const addrinfo& a, int& error, bool& connected) {
    FileDescriptor fd(
        ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol));
    connected = false;
    if (!fd.Valid()) {
        error = errno;
        return fd;
    }
    if (::connect(fd.Get(), a.ai_addr, a.ai_addrlen) == 0)
        connected = true;
    else if (errno != EINPROGRESS) {
        error = errno;
        fd.Reset();
    }
    return fd;
}

int PollAll(std::vector<pollfd>& polls, int ms) {
    for (;;) {
        const int r = ::poll(polls.data(), polls.size(), ms);
        if (r >= 0)
            return r;
        if (errno != EINTR)
            ThrowSocketError(errno);
    }
}

// Connects to the addresses in the resolver's order, as RFC 8305 says: each
// next one 250 ms after the last began, or at once when every attempt so far
// has failed; the first to connect wins and the others are closed. The
// deadline covers them all, and the idle callback runs after every slice.
FileDescriptor ConnectFirst(const addrinfo* next, const Waits& waits,
                            std::optional<SteadyClock::time_point>& deadline) {
    std::vector<FileDescriptor> attempts;
    int lastError = ECONNREFUSED;
    auto nextStart = SteadyClock::now();
    // Takes the results of a poll: the winner, or the failures out of the race.
    auto settle = [&](std::vector<pollfd>& polls) -> std::optional<std::size_t> {
        for (std::size_t i = polls.size(); i-- > 0;) {
            if (polls[i].revents == 0)
                continue;
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(attempts[i].Get(), SOL_SOCKET, SO_ERROR, &err, &len);
            if (err == 0)
                return i;
            lastError = err;
            attempts.erase(attempts.begin() + static_cast<std::ptrdiff_t>(i));
            nextStart = SteadyClock::now();
        }
        return std::nullopt;
    };
    auto pollsOf = [&] {
        std::vector<pollfd> polls;
        for (const FileDescriptor& fd : attempts)
            polls.push_back({fd.Get(), POLLOUT, 0});
        return polls;
    };
    for (;;) {
        while (next && (attempts.empty() || SteadyClock::now() >= nextStart)) {
            bool connected = false;
            FileDescriptor fd = StartConnect(*next, lastError, connected);
            next = next->ai_next;
            if (connected)
                return fd;
            if (fd.Valid()) {
                attempts.push_back(std::move(fd));
                nextStart = SteadyClock::now() + kAttemptDelay;
            }
        }
        if (attempts.empty())
            ThrowSocketError(lastError);

        int ms = SliceMs(waits, deadline);
        if (next) {
            const auto toNext =
                std::chrono::ceil<std::chrono::milliseconds>(nextStart - SteadyClock::now());
            ms = static_cast<int>(std::clamp<long long>(toNext.count(), 0, ms));
        }
        std::vector<pollfd> polls = pollsOf();
        PollAll(polls, ms);
        const auto idleStart = SteadyClock::now();
        waits.Idle();
        if (deadline)
            *deadline += SteadyClock::now() - idleStart;
        if (auto won = settle(polls))
            return std::move(attempts[*won]);
        if (Passed(deadline)) {
            // What came while the idle callback ran still counts.
            polls = pollsOf();
            PollAll(polls, 0);
            if (auto won = settle(polls))
                return std::move(attempts[*won]);
            throw EIdConnectTimeout("Connect timed out.");
        }
    }
}

} // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& o) noexcept {
    if (this != &o)
        Reset(o.Release());
    return *this;
}

int FileDescriptor::Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
}

void FileDescriptor::Reset(int fd) {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
}

// Only what has been received is ever read: the buffer needs no zeroing, and
// untouched, its pages cost nothing until the first download.
Connection::Connection() : buffer_(std::make_unique_for_overwrite<char[]>(kBufferSize)) {}

void Connection::Close() {
    if (tls_) {
        tls_->Shutdown();
        tls_.reset();
    }
    fd_.Reset();
    begin_ = end_ = 0;
    peerClosed_ = false;
    pending = false;
}

bool Connection::Reusable() {
    if (!fd_.Valid() || peerClosed_ || begin_ != end_ || (tls_ && tls_->Pending() > 0))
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
        throw EIdConnectTimeout("Connect timed out.");
    return lookup.Take();
}

void Connection::Open(const std::string& host, std::uint16_t port, const Waits& waits,
                      const TlsContext* tls) {
    Close();
    auto deadline = Deadline(waits.connectTimeout);
    AddressList list = Resolve(host, port, waits, deadline);

    fd_ = ConnectFirst(list.get(), waits, deadline);
    host_ = host;
    port_ = port;
    ++generation_;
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

std::size_t Connection::Receive(std::size_t max, const Waits& waits) {
    max = std::min(max, FreeSpace());
    if (peerClosed_ || max == 0)
        return 0;
    const std::size_t n = Take(
        [&](short& events) -> ssize_t {
            if (!tls_)
                return ::recv(fd_.Get(), buffer_.get() + end_, max, 0);
            TlsWait wait = TlsWait::Readable;
            const long got = tls_->Read(buffer_.get() + end_, max, wait);
            events = PollEvents(wait);
            return got;
        },
        waits);
    if (n != kWoken)
        end_ += n;
    return n;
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

std::size_t Connection::ReadFrom(int fd, std::size_t size) {
    size = std::min(size, FreeSpace());
    std::size_t got = 0;
    while (got < size) {
        const ssize_t n = ::read(fd, buffer_.get() + end_, size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        end_ += static_cast<std::size_t>(n);
        got += static_cast<std::size_t>(n);
    }
    return got;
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

void Connection::Compact() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
        return;
    }
    if (begin_ == 0)
        return;
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
}

} // namespace vorlane::http
