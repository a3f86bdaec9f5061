#include "download/http/tests/script_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace vorlane::test {

namespace {

constexpr int kPollMs = 20;

void SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return; // the client went away; the test sees it on its side
        }
        sent += static_cast<std::size_t>(n);
    }
}

} // namespace

Action Send(std::string bytes) {
    return {Action::Kind::Send, std::move(bytes), 0};
}
Action Pause(int ms) {
    return {Action::Kind::Pause, {}, ms};
}
Action Close() {
    return {Action::Kind::Close, {}, 0};
}
Action Reset() {
    return {Action::Kind::Reset, {}, 0};
}

std::string Response(const std::string& statusLine, const std::vector<std::string>& headers,
                     const std::string& body) {
    std::string out = statusLine + "\r\n";
    for (const auto& h : headers)
        out += h + "\r\n";
    return out + "\r\n" + body;
}

ScriptServer::ScriptServer(std::string address, std::uint16_t port) : address_(std::move(address)) {
    // An address with a colon is IPv6.
    const bool v6 = address_.find(':') != std::string::npos;
    sockaddr_storage ss{};
    socklen_t len = 0;
    bool parsed = false;
    if (v6) {
        auto& sa = reinterpret_cast<sockaddr_in6&>(ss);
        sa.sin6_family = AF_INET6;
        sa.sin6_port = htons(port);
        parsed = ::inet_pton(AF_INET6, address_.c_str(), &sa.sin6_addr) == 1;
        len = sizeof sa;
    } else {
        auto& sa = reinterpret_cast<sockaddr_in&>(ss);
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        parsed = ::inet_pton(AF_INET, address_.c_str(), &sa.sin_addr) == 1;
        len = sizeof sa;
    }
    listenFd_ = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (!parsed || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&ss), len) != 0 ||
        ::listen(listenFd_, 8) != 0) {
        ::close(listenFd_);
        throw std::runtime_error("ScriptServer: cannot listen on " + address_);
    }
    ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(ss).sin6_port
                     : reinterpret_cast<sockaddr_in&>(ss).sin_port);
    thread_ = std::thread([this] { Run(); });
}

ScriptServer::~ScriptServer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    thread_.join();
    ::close(listenFd_);
}

std::string ScriptServer::HostPort() const {
    const bool v6 = address_.find(':') != std::string::npos;
    return (v6 ? "[" + address_ + "]" : address_) + ":" + std::to_string(port_);
}

std::string ScriptServer::Url(const std::string& pathAndQuery) const {
    return "http://" + HostPort() + pathAndQuery;
}

void ScriptServer::AddConnection(std::vector<Exchange> exchanges) {
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(exchanges));
}

std::vector<std::string> ScriptServer::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> ScriptServer::Received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t ScriptServer::ConnectionCount() const {
    std::lock_guard lock(mutex_);
    return received_.size();
}

bool ScriptServer::WaitForRequests(std::size_t n, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

void ScriptServer::Run() {
    std::vector<std::thread> workers;
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                break;
        }
        pollfd p{listenFd_, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            continue;
        std::vector<Exchange> script;
        std::size_t index;
        {
            std::lock_guard lock(mutex_);
            index = received_.size();
            received_.emplace_back();
            if (!scripts_.empty()) {
                script = std::move(scripts_.front());
                scripts_.pop_front();
            }
        }
        // Each connection on its own thread: a client may keep one open
        // while it opens the next.
        workers.emplace_back(
            [this, fd, index, s = std::move(script)]() mutable { Serve(fd, index, std::move(s)); });
    }
    for (auto& w : workers)
        w.join();
}

// Reads up to the end of one request head. False at the end of the stream
// or when the server stops.
bool ScriptServer::ReadHead(int fd, std::size_t index, std::string& pending, std::string& head) {
    for (;;) {
        if (auto end = pending.find("\r\n\r\n"); end != std::string::npos) {
            head = pending.substr(0, end + 4);
            pending.erase(0, end + 4);
            std::lock_guard lock(mutex_);
            requests_.push_back(head);
            changed_.notify_all();
            return true;
        }
        {
            std::lock_guard lock(mutex_);
            if (stop_)
                return false;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, kPollMs) <= 0)
            continue;
        char buf[4096];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending.append(buf, static_cast<std::size_t>(n));
        std::lock_guard lock(mutex_);
        received_[index].append(buf, static_cast<std::size_t>(n));
    }
}

void ScriptServer::Serve(int fd, std::size_t index, std::vector<Exchange> script) {
    std::string pending, head;
    for (const Exchange& exchange : script) {
        if (!ReadHead(fd, index, pending, head)) {
            ::close(fd);
            return;
        }
        for (const Action& a : exchange) {
            switch (a.kind) {
            case Action::Kind::Send:
                SendAll(fd, a.bytes);
                break;
            case Action::Kind::Pause:
                std::this_thread::sleep_for(std::chrono::milliseconds(a.ms));
                break;
            case Action::Kind::Reset: {
                linger l{1, 0};
                ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
                ::close(fd);
                return;
            }
            case Action::Kind::Close:
                ::shutdown(fd, SHUT_WR);
                // Record what still comes, then let go.
                while (ReadHead(fd, index, pending, head)) {
                }
                ::close(fd);
                return;
            }
        }
    }
    // Out of script: a further request is recorded and answered by a close.
    ReadHead(fd, index, pending, head);
    ::close(fd);
}

} // namespace vorlane::test
