// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/tests/memory_connection.h"

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <unistd.h>

#include "download/http/errors.h"

namespace vorlane::test {

MemoryHost::MemoryHost(std::string address, std::uint16_t port)
    : address_(std::move(address)), port_(port) {}

std::string MemoryHost::HostPort() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::string MemoryHost::Url(const std::string& pathAndQuery) const {
    return "http://" + HostPort() + pathAndQuery;
}

// Each call queues the script for one later connection. Connect hands them out in the order they
// were added, one per connection.
void MemoryHost::AddConnection(std::vector<Exchange> exchanges) {
    scripts_.push_back(std::move(exchanges));
}

MemoryHost& MemoryConnection::Host(const std::string& address, std::uint16_t port) {
    auto host = std::make_unique<MemoryHost>(address, port);
    // try_emplace keeps the host already under this HostPort, so a second call with the same
    // address and port returns the first host, and the new one is dropped.
    auto [at, added] = hosts_.try_emplace(host->HostPort(), std::move(host));
    return *at->second;
}

// Counting starts again here. Step compares the incremented count, which is at least 1, so n of 0
// never fails a call, and n of 3 fails the third call.
void MemoryConnection::FailAt(std::size_t n) {
    failAt_ = n;
    calls_ = 0;
    delivered_ = 0;
}

// The piece comes from the front piece only, so one receive never spans two pieces. With a 20-byte
// front piece, max 4096 and pieceSize_ 7, it is 7 bytes. The caller must make sure pieces is not
// empty.
std::string_view MemoryConnection::NextPiece(std::size_t max) const {
    if (pieceSize_ > 0)
        max = std::min(max, pieceSize_);
    const std::string& piece = peer_->pieces.front();
    return std::string_view(piece).substr(0, max);
}

// delivered_ counts every byte handed to the client since FailAt.
void MemoryConnection::Took(std::size_t n) {
    std::string& piece = peer_->pieces.front();
    piece.erase(0, n);
    if (piece.empty())
        peer_->pieces.pop_front();
    delivered_ += n;
}

// Every call that can fail passes through here. The call whose count equals failAt_ throws a
// socket error with the errno given for that kind of call.
void MemoryConnection::Step(int failure) {
    if (++calls_ == failAt_)
        http::ThrowSocketError(failure);
}

// Connect counts as a call, so breaking it gives ECONNREFUSED.
void MemoryConnection::Connect(const std::string& host, std::uint16_t port, const http::Waits&,
                               const http::TlsContext* tls) {
    Step(ECONNREFUSED);
    if (tls)
        throw std::logic_error("no TLS in memory");
    // The client passes an IPv6 literal with its brackets.
    const auto found = hosts_.find(host + ":" + std::to_string(port));
    if (found == hosts_.end())
        http::ThrowSocketError(ECONNREFUSED);
    MemoryHost& server = *found->second;
    peer_ = std::make_unique<Peer>();
    peer_->host = &server;
    // index is this connection's slot in received_, which gains an empty entry below. A connection
    // with no script left gets no exchanges, and its first request head closes it.
    peer_->index = server.received_.size();
    if (!server.scripts_.empty()) {
        peer_->exchanges = std::move(server.scripts_.front());
        server.scripts_.pop_front();
    }
    server.received_.emplace_back();
}

void MemoryConnection::StartTls(const http::TlsContext&, const std::string&, const http::Waits&) {
    throw std::logic_error("no TLS in memory");
}

void MemoryConnection::Shut() {
    peer_.reset();
}

bool MemoryConnection::Reusable() {
    // The connection is reusable only while the peer is open, every scripted byte has been taken,
    // and Buffered() reports nothing.
    return peer_ && peer_->end == End::Open && peer_->pieces.empty() && Buffered() == 0;
}

void MemoryConnection::Send(const std::string& data, const http::Waits& waits) {
    try {
        Step(ECONNRESET);
    } catch (...) {
        Close(); // as a socket that fails to send
        throw;
    }
    if (peer_->end == End::Reset) {
        Close();
        http::ThrowSocketError(ECONNRESET);
    }
    if (peer_->end == End::Closed)
        return; // the kernel takes it; nobody reads it
    peer_->host->received_[peer_->index] += data;
    peer_->inbound += data;
    // Each complete request head, ending in CR LF CR LF, is recorded and answered by the next
    // exchange. Once the exchanges run out, the connection closes. Heads that come after a Close
    // or Reset stay unanswered in inbound.
    for (std::size_t end;
         peer_->end == End::Open && (end = peer_->inbound.find("\r\n\r\n")) != std::string::npos;) {
        peer_->host->requests_.push_back(peer_->inbound.substr(0, end + 4));
        peer_->inbound.erase(0, end + 4);
        if (peer_->next < peer_->exchanges.size())
            Perform(peer_->exchanges[peer_->next++]);
        else
            peer_->end = End::Closed;
    }
    waits.Idle();
}

// Send and Records queue their bytes as one piece each. Trickle splits its bytes into pieces of
// count bytes, so 10 bytes with a count of 4 become 4, 4 and 2. Close, Drop and Reset end the
// exchange, and the actions after them are not run.
void MemoryConnection::Perform(const Exchange& actions) {
    for (const Action& a : actions) {
        switch (a.kind) {
        case Action::Kind::Send:
        case Action::Kind::Records:
            if (!a.bytes.empty())
                peer_->pieces.push_back(a.bytes);
            break;
        case Action::Kind::Trickle:
            for (std::size_t at = 0; at < a.bytes.size(); at += static_cast<std::size_t>(a.count))
                peer_->pieces.push_back(a.bytes.substr(at, static_cast<std::size_t>(a.count)));
            break;
        case Action::Kind::Fill: {
            std::string bytes(static_cast<std::size_t>(a.count), '\0');
            for (std::size_t i = 0; i < bytes.size(); ++i)
                bytes[i] = FillByte(static_cast<std::int64_t>(i));
            peer_->pieces.push_back(std::move(bytes));
            break;
        }
        case Action::Kind::Pause:
            break; // the pieces around it already arrive apart
        case Action::Kind::Close:
        case Action::Kind::Drop:
            peer_->end = End::Closed;
            return;
        case Action::Kind::Reset:
            peer_->end = End::Reset;
            return;
        }
    }
}

// A closed peer gives 0, the end of the stream. A reset peer throws ECONNRESET.
std::size_t MemoryConnection::Nothing(const http::Waits& waits) {
    if (peer_->end == End::Closed)
        return 0;
    if (peer_->end == End::Reset)
        http::ThrowSocketError(ECONNRESET);
    // A server that sends nothing more: the wait ends where the socket's would.
    if (waits.wakeAt)
        return kWoken;
    throw http::EIdReadTimeout("Read timed out.");
}

std::size_t MemoryConnection::ReceiveInto(char* at, std::size_t max, const http::Waits& waits) {
    Step(ECONNRESET);
    if (peer_->pieces.empty())
        return Nothing(waits);
    const std::string_view piece = NextPiece(max);
    std::copy(piece.begin(), piece.end(), at);
    Took(piece.size());
    return piece.size();
}

std::size_t MemoryConnection::SpliceInto(int pipe, std::size_t max, const http::Waits& waits) {
    Step(ECONNRESET);
    if (peer_->pieces.empty())
        return Nothing(waits);
    const std::string_view piece = NextPiece(max);
    // On EAGAIN nothing is taken, so the piece stays for a later receive through the buffer. A
    // short write takes only the n bytes written.
    const ssize_t n = ::write(pipe, piece.data(), piece.size());
    if (n < 0 && errno == EAGAIN)
        return kUseBuffer;
    if (n < 0)
        http::ThrowSocketError(errno);
    Took(static_cast<std::size_t>(n));
    return static_cast<std::size_t>(n);
}

} // namespace vorlane::test
