// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A server that accepts every connection, reads what comes and never
// answers, until it is destroyed: a PAC server that has hung.

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <cstdint>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vorlane::test {

// Accepts and holds connections on an IPv4 address without ever writing to them; after
// construction, Port() is 0 if the socket could not be bound or put into listening, and in that
// case no thread runs.
class SilentServer {
public:
    // Port 0 lets the kernel choose, and getsockname then reads back the port it chose. On any
    // failure the constructor returns early, leaving port_ at 0 and both pipe ends at -1.
    explicit SilentServer(const std::string& address = "127.0.0.1", std::uint16_t port = 0) {
        listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
        socklen_t len = sizeof sa;
        if (::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            ::listen(listen_, 16) != 0 ||
            ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        port_ = ntohs(sa.sin_port);
        ::pipe2(stop_, O_CLOEXEC);
        // The thread starts last, so Run sees the listening socket and the stop pipe already set.
        thread_ = std::thread([this] { Run(); });
    }
    ~SilentServer() {
        if (thread_.joinable()) {
            // One byte on the stop pipe wakes the poll in Run, which would otherwise wait forever.
            [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
            thread_.join();
        }
        for (int fd : {listen_, stop_[0], stop_[1]})
            if (fd >= 0)
                ::close(fd);
    }
    SilentServer(const SilentServer&) = delete;
    SilentServer& operator=(const SilentServer&) = delete;

    std::uint16_t Port() const { return port_; }
    // Connections accepted so far.
    int Accepted() const { return accepted_; }

private:
    // The poll set is rebuilt on every pass: slot 0 is the stop pipe, slot 1 the listening socket,
    // and every slot from 2 on is a held client.
    void Run() {
        std::vector<int> held;
        for (;;) {
            std::vector<pollfd> fds{{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
            for (int fd : held)
                fds.push_back({fd, POLLIN, 0});
            // A failed poll, such as one interrupted by a signal, is simply retried.
            if (::poll(fds.data(), fds.size(), -1) < 0)
                continue;
            // Stop is checked before new connections, so pending accepts are dropped.
            if (fds[0].revents != 0)
                break;
            if (fds[1].revents != 0) {
                const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    held.push_back(fd);
                    ++accepted_;
                }
            }
            char buffer[4096];
            for (std::size_t i = 2; i < fds.size(); ++i)
                if (fds[i].revents != 0 && ::read(fds[i].fd, buffer, sizeof buffer) <= 0) {
                    ::close(fds[i].fd); // the client left
                    std::erase(held, fds[i].fd);
                }
        }
        // Closing lets a client that is still waiting go.
        for (int fd : held)
            ::close(fd);
    }

    int listen_ = -1;
    int stop_[2] = {-1, -1};
    std::uint16_t port_ = 0;
    // Atomic because the test thread reads this while Run increments it.
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

} // namespace vorlane::test
