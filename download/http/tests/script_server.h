#pragma once

// A scripted HTTP server on loopback for tests. Connections are given the
// scripts in the order they are accepted, and served each on its own
// thread; each connection follows its script: for every request
// head it reads (up to the empty line), it records the exact bytes and then
// runs that exchange's actions. A connection without a script of its own
// has its requests recorded and is closed.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::test {

struct Action {
    enum class Kind { Send, Pause, Close, Reset };
    Kind kind;
    std::string bytes; // Send
    int ms = 0;        // Pause
};

Action Send(std::string bytes);
Action Pause(int ms);
Action Close(); // orderly close: the client sees the end of the stream
Action Reset(); // abortive close: the client sees a reset

// The actions that answer one request.
using Exchange = std::vector<Action>;

// A whole response: status line, header lines, empty line, body.
std::string Response(const std::string& statusLine, const std::vector<std::string>& headers = {},
                     const std::string& body = "");

class ScriptServer {
public:
    // Listens on address (IPv4, or IPv6 such as "::1") at port, or on a free
    // port when port is 0.
    explicit ScriptServer(std::string address = "127.0.0.1", std::uint16_t port = 0);
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // "address:port", or "[address]:port" for IPv6
    std::string HostPort() const;
    // "http://address:port" followed by pathAndQuery.
    std::string Url(const std::string& pathAndQuery) const;

    // Script of the next connection not yet scripted: one exchange per request.
    void AddConnection(std::vector<Exchange> exchanges);

    // Every request head received so far, in order, over all connections.
    std::vector<std::string> Requests() const;
    // All bytes received on each connection accepted so far.
    std::vector<std::string> Received() const;
    std::size_t ConnectionCount() const;
    // Waits until at least n request heads have arrived.
    bool WaitForRequests(std::size_t n,
                         std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    void Run();
    void Serve(int fd, std::size_t index, std::vector<Exchange> script);
    bool ReadHead(int fd, std::size_t index, std::string& pending, std::string& head);

    std::string address_;
    std::uint16_t port_ = 0;
    int listenFd_ = -1;
    std::thread thread_;
    bool stop_ = false;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::deque<std::vector<Exchange>> scripts_;
    std::vector<std::string> requests_;
    std::vector<std::string> received_;
};

} // namespace vorlane::test
