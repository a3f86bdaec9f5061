#pragma once

// The thin I/O layer under the client: one TCP connection, encrypted or
// not, with its receive buffer. Every wait is cut into slices of at most IdleTimeOut milliseconds
// with the idle callback between them.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "download/http/resolver.h"
#include "download/http/tls.h"

namespace vorlane::http {

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& o) noexcept : fd_(o.Release()) {}
    FileDescriptor& operator=(FileDescriptor&& o) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { Reset(); }

    int Get() const { return fd_; }
    bool Valid() const { return fd_ >= 0; }
    int Release();
    void Reset(int fd = -1);

private:
    int fd_ = -1;
};

struct Waits {
    int readTimeout = 0;    // ms without data; 0: no limit
    int connectTimeout = 0; // ms for a connect; 0: no limit of ours
    int idleTimeOut = 250;  // ms between idle calls
    const std::function<void()>* onIdle = nullptr;
    // A read that has waited until then with nothing to take returns
    // Connection::kWoken instead of waiting on; none: it waits its limit.
    std::optional<std::chrono::steady_clock::time_point> wakeAt;

    void Idle() const {
        if (onIdle && *onIdle)
            (*onIdle)();
    }
};

class Connection {
public:
    // Room for several blocks of a body, so that one receive takes what the
    // socket holds instead of one block's worth.
    static constexpr std::size_t kBufferSize = 256 * 1024;

    Connection();
    ~Connection() { Close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves host, then races connects to its addresses (a new one every
    // 250 ms, or as soon as the others have failed; the first to connect is
    // kept), and with tls makes the handshake; connectTimeout covers all of
    // it, and readTimeout each of the handshake's waits.
    void Open(const std::string& host, std::uint16_t port, const Waits& waits,
              const TlsContext* tls = nullptr);
    // Over the open plain connection (a proxy's tunnel), TLS to the server
    // named serverName, whose certificate must name it; connectTimeout
    // covers the handshake.
    void StartTls(const TlsContext& tls, const std::string& serverName, const Waits& waits);
    void Close();
    bool IsOpen() const { return fd_.Valid(); }
    bool Secure() const { return tls_ != nullptr; }
    // Open, nothing left in the buffer or on the socket, not closed by the peer.
    bool Reusable();
    // The peer's end of an encrypted stream came without its close_notify.
    bool ClosedWithoutNotify() const { return tls_ && tls_->ClosedWithoutNotify(); }

    void Send(const std::string& data, const Waits& waits);
    // Appends at most max bytes (and no more than the free space) to the
    // buffer. Returns 0 when the peer has closed the connection.
    std::size_t Receive(std::size_t max, const Waits& waits);
    // Moves at most max bytes from the socket into a pipe, waiting as Receive
    // does. Returns 0 when the peer has closed the connection, and kUseBuffer
    // when the pipe cannot take what the socket holds (no slot left for its
    // small pieces, a kernel that does not splice this socket, or an
    // encrypted one): the caller then goes on with Receive.
    static constexpr std::size_t kUseBuffer = static_cast<std::size_t>(-1);
    // What Receive and SpliceInto return when waits.wakeAt came first.
    static constexpr std::size_t kWoken = static_cast<std::size_t>(-2);
    std::size_t SpliceInto(int pipe, std::size_t max, const Waits& waits);
    // Appends up to size bytes read from fd (a pipe that holds them) to the buffer.
    std::size_t ReadFrom(int fd, std::size_t size);

    char* Data() { return buffer_.get() + begin_; }
    std::size_t Buffered() const { return end_ - begin_; }
    std::size_t FreeSpace() const { return kBufferSize - end_; }
    void Consume(std::size_t n) { begin_ += n; }
    // Moves what is buffered to the front.
    void Compact();

    const std::string& Host() const { return host_; }
    std::uint16_t Port() const { return port_; }
    // Changes with every connection opened, so a caller can tell whether the
    // connection it read a head from is still the one in use.
    std::uint64_t Generation() const { return generation_; }

    // A response's body is still unread on this connection.
    bool pending = false;

private:
    static constexpr long kUseBufferResult = -2;
    // One attempt's result: bytes, 0 at the close, -1 with errno, or
    // kUseBufferResult (Take itself may give kWoken). On EAGAIN, events says
    // what to wait for (POLLIN unless the attempt changes it).
    template <typename Attempt> std::size_t Take(Attempt attempt, const Waits& waits);

    using TimeLimit = std::optional<std::chrono::steady_clock::time_point>;
    AddressList Resolve(const std::string& host, std::uint16_t port, const Waits& waits,
                        TimeLimit& deadline);
    void StartTls(const TlsContext& tls, const std::string& serverName, const Waits& waits,
                  TimeLimit& deadline);
    void Handshake(const Waits& waits, TimeLimit& deadline);

    Resolver resolver_;
    FileDescriptor fd_;
    std::unique_ptr<TlsSession> tls_; // over fd_, for an https connection
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    bool peerClosed_ = false;
    // When the idle callback last ran for a read.
    std::chrono::steady_clock::time_point lastIdle_{};
    std::string host_;
    std::uint16_t port_ = 0;
    std::uint64_t generation_ = 0;
};

} // namespace vorlane::http
