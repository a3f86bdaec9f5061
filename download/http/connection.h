// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The byte stream over one TCP connection, encrypted or not: the host's
// addresses raced, the TLS handshake, and send, receive and splice, each
// wait cut into idle slices.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "download/http/byte_stream.h"
#include "download/http/resolver.h"
#include "download/http/tls.h"
#include "download/http/wait_slices.h"
#include "posix/unique_fd.h"

namespace vorlane::http {

class Connection : public ByteStream {
public:
    Connection() = default;
    ~Connection() override { Close(); }

    void StartTls(const TlsContext& tls, const std::string& serverName,
                  const Waits& waits) override;
    bool IsOpen() const override { return fd_.Valid(); }
    bool Secure() const override { return tls_ != nullptr; }
    bool Reusable() override;
    bool ClosedWithoutNotify() const override { return tls_ && tls_->ClosedWithoutNotify(); }

    void Send(const std::string& data, const Waits& waits) override;
    // Also kUseBuffer for a pipe with no slot left for the socket's small
    // pieces, a kernel that does not splice this socket, or an encrypted one.
    std::size_t SpliceInto(int pipe, std::size_t max, const Waits& waits) override;

protected:
    // Resolves host, then races connects to its addresses (a new one every
    // 250 ms, or as soon as the others have failed; the first to connect is
    // kept), and with tls makes the handshake; connectTimeout covers all of
    // it, and readTimeout each of the handshake's waits.
    void Connect(const std::string& host, std::uint16_t port, const Waits& waits,
                 const TlsContext* tls) override;
    void Shut() override;
    std::size_t ReceiveInto(char* at, std::size_t max, const Waits& waits) override;

private:
    static constexpr long kUseBufferResult = -2;
    // One attempt's result: bytes, 0 at the close, -1 with errno, or
    // kUseBufferResult (Take itself may give kWoken). On EAGAIN, events says
    // what to wait for (POLLIN unless the attempt changes it).
    template <typename Attempt> std::size_t Take(Attempt attempt, const Waits& waits);

    AddressList Resolve(const std::string& host, std::uint16_t port, const Waits& waits,
                        TimeLimit& deadline);
    void StartTls(const TlsContext& tls, const std::string& serverName, const Waits& waits,
                  TimeLimit& deadline);
    void Handshake(const Waits& waits, TimeLimit& deadline);

    Resolver resolver_;
    posix::UniqueFd fd_;
    std::unique_ptr<TlsSession> tls_; // over fd_, for an https connection
    bool peerClosed_ = false;
    // When the idle callback last ran for a read.
    std::chrono::steady_clock::time_point lastIdle_{};
};

} // namespace vorlane::http
