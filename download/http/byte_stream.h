// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the client and the body reader need of a connection: opening it,
// sending, receiving into its buffer, moving bytes into a pipe where the
// stream allows, and where it stands for the next request. Connection is
// the one over a socket; tests put one in memory in its place.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "download/http/reuse_state.h"
#include "download/http/wait_slices.h"

namespace vorlane::http {

class TlsContext;

class ByteStream {
public:
    // Room for several blocks of a body, so that one receive takes what the
    // stream holds instead of one block's worth.
    static constexpr std::size_t kBufferSize = 256 * 1024;
    // What SpliceInto returns when the pipe cannot take what the stream holds.
    static constexpr std::size_t kUseBuffer = static_cast<std::size_t>(-1);
    // What Receive and SpliceInto return when waits.wakeAt came first.
    static constexpr std::size_t kWoken = static_cast<std::size_t>(-2);

    ByteStream();
    virtual ~ByteStream() = default;
    ByteStream(const ByteStream&) = delete;
    ByteStream& operator=(const ByteStream&) = delete;

    // Closes what is open, then connects to host, with TLS when tls is
    // given; connectTimeout covers all of it.
    void Open(const std::string& host, std::uint16_t port, const Waits& waits,
              const TlsContext* tls = nullptr);
    // Over the open plain stream (a proxy's tunnel), TLS to the server named
    // serverName, whose certificate must name it.
    virtual void StartTls(const TlsContext& tls, const std::string& serverName,
                          const Waits& waits) = 0;
    void Close();
    virtual bool IsOpen() const = 0;
    virtual bool Secure() const = 0;
    // Open, nothing left in the buffer or on the stream, not closed by the peer.
    virtual bool Reusable() = 0;
    // The peer's end of an encrypted stream came without its close_notify.
    virtual bool ClosedWithoutNotify() const = 0;

    virtual void Send(const std::string& data, const Waits& waits) = 0;
    // Appends at most max bytes (and no more than the free space) to the
    // buffer. Returns 0 when the peer has closed the stream.
    std::size_t Receive(std::size_t max, const Waits& waits);
    // Moves at most max bytes from the stream into a pipe, waiting as Receive
    // does. Returns 0 when the peer has closed the stream, and kUseBuffer
    // when the pipe cannot take what the stream holds: the caller then goes
    // on with Receive.
    virtual std::size_t SpliceInto(int pipe, std::size_t max, const Waits& waits) = 0;
    // Appends up to size bytes read from fd (a pipe that holds them) to the buffer.
    std::size_t ReadFrom(int fd, std::size_t size);

    char* Data() { return buffer_.get() + begin_; }
    std::size_t Buffered() const { return end_ - begin_; }
    std::size_t FreeSpace() const { return kBufferSize - end_; }
    void Consume(std::size_t n) { begin_ += n; }
    // Moves what is buffered to the front.
    void Compact();

    ConnectionReuse& Reuse() { return reuse_; }
    const ConnectionReuse& Reuse() const { return reuse_; }

protected:
    virtual void Connect(const std::string& host, std::uint16_t port, const Waits& waits,
                         const TlsContext* tls) = 0;
    virtual void Shut() = 0;
    // Reads at most max bytes into at; 0 at the peer's close, or kWoken.
    virtual std::size_t ReceiveInto(char* at, std::size_t max, const Waits& waits) = 0;

private:
    std::unique_ptr<char[]> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    ConnectionReuse reuse_;
};

} // namespace vorlane::http
