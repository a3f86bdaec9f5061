// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A scripted HTTP server on loopback for tests. Connections are given the
// scripts in the order they are accepted, and served each on its own
// thread; each connection follows its script: for every request
// head it reads (up to the empty line), it records the exact bytes and then
// runs that exchange's actions. A connection without a script of its own
// has its requests recorded and is closed.
//
// Given a certificate and its key, the server speaks TLS: the scripts run
// over the encrypted connection and what is recorded is what the client
// sent before encryption. A connection whose first byte does not open a TLS
// handshake is served in plain HTTP on the same port, so that one port can
// take both schemes.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace vorlane::test {

struct Action {
    enum class Kind { Send, Fill, Trickle, Records, Pause, Close, Reset, Drop };
    Kind kind;
    std::string bytes;      // Send, Trickle
    int ms = 0;             // Pause; Trickle: between pieces
    std::int64_t count = 0; // Fill; Trickle: bytes in a piece; Records: in a record
};

Action Send(std::string bytes);
// count bytes of FillPattern, sent as they are made: a body of gigabytes
// without holding it.
Action Fill(std::int64_t count);
Action Pause(int ms);
Action Close(); // orderly close: the client sees the end of the stream (after close_notify in TLS)
Action Reset(); // abortive close: the client sees a reset
// The connection closed without close_notify, as a cut connection or an
// attacker would end it; on a plain connection the same as Close.
Action Drop();

// bytes sent as one TLS record (on a TLS connection) that goes onto the
// socket a piece of pieceSize bytes at a time, with ms between pieces; on a
// plain connection the bytes themselves go that way.
Action Trickle(std::string bytes, std::size_t pieceSize, int ms);

// bytes cut into TLS records of recordSize bytes each (on a TLS connection),
// which go onto the socket together, in one write; on a plain connection the
// same as Send.
Action Records(std::string bytes, std::size_t recordSize);

// The byte at offset i of what Fill sends.
char FillByte(std::int64_t i);

// The actions that answer one request.
using Exchange = std::vector<Action>;

// A whole response: status line, header lines, empty line, body.
std::string Response(const std::string& statusLine, const std::vector<std::string>& headers = {},
                     const std::string& body = "");

// The server's side of TLS: its certificate chain and private key, as PEM files.
struct TlsFiles {
    std::string certificate;
    std::string key;
    int maxVersion = 0; // the newest version offered (TLS1_1_VERSION...); 0: OpenSSL's newest
    // When not 0, what the server sends of its handshake goes onto the
    // socket this many bytes at a time, trickleMs apart.
    std::size_t tricklePiece = 0;
    int trickleMs = 0;
};

class ScriptServer {
public:
    // Listens on address (IPv4, or IPv6 such as "::1") at port, or on a free
    // port when port is 0.
    explicit ScriptServer(std::string address = "127.0.0.1", std::uint16_t port = 0);
    // The same, speaking TLS with these files; TLS 1.2 or later unless
    // maxVersion asks for an older one.
    explicit ScriptServer(const TlsFiles& tls, std::string address = "127.0.0.1",
                          std::uint16_t port = 0);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "address:port", or "[address]:port" for IPv6
    std::string HostPort() const;
    // "http://address:port" (https:// for a TLS server) followed by pathAndQuery.
    std::string Url(const std::string& pathAndQuery) const;

    // Script of the next connection not yet scripted: one exchange per request.
    // onAccept runs as soon as the connection is accepted, before anything
    // is read (and before any TLS handshake): for a server that speaks first.
    void AddConnection(std::vector<Exchange> exchanges, Exchange onAccept = {});

    // Every request head received so far, in order, over all connections.
    std::vector<std::string> Requests() const;
    // All bytes received on each connection accepted so far.
    std::vector<std::string> Received() const;
    std::size_t ConnectionCount() const;
    // For each connection accepted so far: whether its handshake went through.
    std::vector<bool> Encrypted() const;
    // For each connection: the host name that the client sent in its
    // handshake (SNI), empty when it sent none or spoke plain HTTP.
    std::vector<std::string> ServerNames() const;
    // Waits until at least n request heads have arrived.
    bool WaitForRequests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    struct Script {
        std::vector<Exchange> exchanges;
        Exchange onAccept;
    };
    class Link;

    void Listen(std::uint16_t port);
    void Run();
    void Serve(int fd, std::size_t index, Script script);
    bool StartTls(Link& link, std::size_t index);
    // False once the connection is over (closed, reset or dropped).
    // False when the client went away.
    bool SendBytes(Link& link, std::string_view bytes);
    bool SendSlowly(Link& link, const Action& trickle);
    bool SendRecords(Link& link, const Action& records);
    bool Perform(Link& link, std::size_t index, const Exchange& actions, std::string& pending);
    void CloseOrderly(Link& link, std::size_t index, std::string& pending, bool notify);
    bool ReadHead(Link& link, std::size_t index, std::string& pending, std::string& head);
    // Waits until the socket is ready for events; false when the server stops.
    bool WaitFor(int fd, short events) const;
    bool Stopping() const;

    std::string address_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    ssl_ctx_st* tls_ = nullptr; // null for a plain server
    std::size_t tricklePiece_ = 0;
    int trickleMs_ = 0;
    std::thread thread_;
    bool stop_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<Script> scripts_;
    std::vector<std::string> requests_;
    std::vector<std::string> received_;
    std::vector<bool> encrypted_;
    std::vector<std::string> serverNames_;
};

} // namespace vorlane::test
