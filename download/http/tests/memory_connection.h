// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A connection in memory for the client, in place of a socket: the servers
// it reaches follow the same scripts as ScriptServer's, and any one call
// to it (an open, a send, a receive, a splice) can be made to fail, so that
// a test can break an exchange at each of its steps in turn.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "download/http/byte_stream.h"
#include "download/http/tests/script_server.h"

namespace vorlane::test {

// One server that the memory connection reaches: its scripts, one per
// connection in the order they are opened, and what it received.
class MemoryHost {
public:
    MemoryHost(std::string address, std::uint16_t port);

    std::string HostPort() const;
    std::string Url(const std::string& pathAndQuery) const;
    // As ScriptServer's: one exchange per request head; past the last, a
    // further request is recorded and answered by a close. A connection
    // opened with no script left is such a connection from its start.
    void AddConnection(std::vector<Exchange> exchanges);

    std::vector<std::string> Requests() const { return requests_; }
    // All bytes received on each connection opened so far.
    std::vector<std::string> Received() const { return received_; }
    std::size_t ConnectionCount() const { return received_.size(); }

private:
    friend class MemoryConnection;

    std::string address_;
    std::uint16_t port_;
    std::deque<std::vector<Exchange>> scripts_;
    std::vector<std::string> requests_;
    std::vector<std::string> received_;
};

class MemoryConnection : public http::ByteStream {
public:
    MemoryConnection() = default;
    ~MemoryConnection() override { Close(); }

    // The server at address and port, made on first use; the reference
    // lasts as long as the connection. Not the scheme's port by default, so
    // that requests name it as they name a server on loopback.
    MemoryHost& Host(const std::string& address, std::uint16_t port = 8080);

    // The n-th call from now on (1: the next) fails: an open as refused,
    // the others as a reset. 0: none fails.
    void FailAt(std::size_t n);
    // The calls made since the last FailAt.
    std::size_t Calls() const { return calls_; }
    // At most size bytes for each receive or splice, so that a failure can
    // come between any two pieces of an answer; 0: a whole piece of the script.
    void PieceSize(std::size_t size) { pieceSize_ = size; }
    // The bytes that the client took since the last FailAt.
    std::size_t Delivered() const { return delivered_; }

    void StartTls(const http::TlsContext&, const std::string&, const http::Waits&) override;
    bool IsOpen() const override { return peer_ != nullptr; }
    bool Secure() const override { return false; }
    bool Reusable() override;
    bool ClosedWithoutNotify() const override { return false; }
    void Send(const std::string& data, const http::Waits& waits) override;
    // Writes into the pipe what a receive would have taken.
    std::size_t SpliceInto(int pipe, std::size_t max, const http::Waits& waits) override;

protected:
    void Connect(const std::string& host, std::uint16_t port, const http::Waits& waits,
                 const http::TlsContext* tls) override;
    void Shut() override;
    std::size_t ReceiveInto(char* at, std::size_t max, const http::Waits& waits) override;

private:
    // What the server has sent and the client not yet taken: pieces in the
    // order they were sent, then how the connection ends, if it does.
    enum class End { Open, Closed, Reset };
    struct Peer {
        MemoryHost* host = nullptr;
        std::size_t index = 0; // of the connection, at the host
        std::vector<Exchange> exchanges;
        std::size_t next = 0; // the exchange that answers the next request
        std::string inbound;  // what is not yet a whole request head
        std::deque<std::string> pieces;
        End end = End::Open;
    };

    // Counts the call and throws when it is the one to fail.
    void Step(int failure);
    void Perform(const Exchange& actions);
    // Takes at most max bytes of the next piece.
    std::string_view NextPiece(std::size_t max) const;
    void Took(std::size_t n);
    // What a receive finds when no piece waits: 0 at a close, a reset, or a
    // stall that ends as the real connection's would.
    std::size_t Nothing(const http::Waits& waits);

    std::map<std::string, std::unique_ptr<MemoryHost>> hosts_;
    std::unique_ptr<Peer> peer_;
    std::size_t calls_ = 0;
    std::size_t failAt_ = 0;
    std::size_t pieceSize_ = 0;
    std::size_t delivered_ = 0;
};

} // namespace vorlane::test
