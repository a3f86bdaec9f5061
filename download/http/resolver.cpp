// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/resolver.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

#include "download/http/errors.h"
#include "posix/unique_fd.h"

namespace vorlane::http {

namespace {

std::string Failure(const std::string& host, int rc, int err) {
    std::string why = rc == EAI_SYSTEM ? std::strerror(err) : gai_strerror(rc);
    return "Could not resolve host \"" + host + "\": " + why;
}

AddressList GetAddrInfo(const std::string& host, std::uint16_t port, int flags, int& rc, int& err) {
    addrinfo hints{};
    // ai_family stays 0: any address family, in the system's order.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = flags | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
    err = errno;
    return AddressList(rc == 0 ? found : nullptr);
}

} // namespace

AddressList LiteralAddresses(const std::string& host, std::uint16_t port) {
    const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
    const std::string bare = bracketed ? host.substr(1, host.size() - 2) : host;
    int rc = 0, err = 0;
    // AI_NUMERICHOST never reaches a name service.
    AddressList list = GetAddrInfo(bare, port, AI_NUMERICHOST, rc, err);
    if (bracketed && (rc != 0 || list->ai_family != AF_INET6))
        throw EIdHostNotFound(Failure(host, rc != 0 ? rc : EAI_NONAME, err));
    return list;
}

// What the lookup's thread and its caller share; the last of them to let go
// frees it, so an abandoned answer is freed by the thread itself.
struct LookupState {
    explicit LookupState(std::string h, std::uint16_t p) : host(std::move(h)), port(p) {}
    LookupState(const LookupState&) = delete;
    LookupState& operator=(const LookupState&) = delete;

    const std::string host;
    const std::uint16_t port;
    posix::UniqueFd fd; // eventfd, written once the answer is in

    // Written by the thread before it signals fd, read after joining it.
    int rc = 0, err = 0;
    AddressList list;
};

struct Resolver::Job {
    // Given up, a job lets go of the state, so that its thread frees the
    // answer and the descriptor as soon as it ends.
    std::shared_ptr<LookupState> state;
    std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
    std::thread thread;
};

namespace {

void RunLookup(std::shared_ptr<LookupState> s, std::shared_ptr<std::atomic<bool>> ended) {
    s->list = GetAddrInfo(s->host, s->port, AI_ADDRCONFIG, s->rc, s->err);
    const std::uint64_t one = 1;
    // The counter cannot overflow with one write; nothing to do if it fails.
    [[maybe_unused]] ssize_t n = ::write(s->fd.Get(), &one, sizeof one);
    s.reset();
    *ended = true;
}

} // namespace

Resolver::Lookup::Lookup(Resolver& owner, std::unique_ptr<Job> job)
    : owner_(&owner), job_(std::move(job)) {}

Resolver::Lookup::Lookup(Lookup&&) noexcept = default;

Resolver::Lookup::~Lookup() {
    if (job_)
        owner_->Abandon(std::move(job_));
}

int Resolver::Lookup::Fd() const {
    return job_->state->fd.Get();
}

AddressList Resolver::Lookup::Take() {
    // The thread has stored its answer; it only writes the descriptor after.
    job_->thread.join();
    auto state = std::move(job_->state);
    job_.reset();
    if (state->rc == EAI_AGAIN)
        throw EIdNameServerTimeout(Failure(state->host, state->rc, state->err));
    if (state->rc != 0)
        throw EIdHostNotFound(Failure(state->host, state->rc, state->err));
    return std::move(state->list);
}

Resolver::Resolver() = default;

Resolver::~Resolver() {
    Reap();
    for (auto& job : abandoned_)
        job->thread.detach();
}

Resolver::Lookup Resolver::Start(const std::string& host, std::uint16_t port) {
    Reap();
    auto job = std::make_unique<Job>();
    job->state = std::make_shared<LookupState>(host, port);
    job->state->fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!job->state->fd.Valid())
        throw EIdSocketError(Failure(host, EAI_SYSTEM, errno), errno);
    try {
        job->thread = std::thread(RunLookup, job->state, job->ended);
    } catch (const std::system_error& e) {
        throw EIdSocketError(Failure(host, EAI_SYSTEM, e.code().value()), e.code().value());
    }
    return Lookup(*this, std::move(job));
}

void Resolver::Abandon(std::unique_ptr<Job> job) {
    job->state.reset();
    if (*job->ended)
        job->thread.join();
    else
        abandoned_.push_back(std::move(job));
}

void Resolver::Reap() {
    auto ended = std::stable_partition(abandoned_.begin(), abandoned_.end(),
                                       [](const auto& job) { return !*job->ended; });
    for (auto it = ended; it != abandoned_.end(); ++it)
        (*it)->thread.join();
    abandoned_.erase(ended, abandoned_.end());
}

} // namespace vorlane::http
