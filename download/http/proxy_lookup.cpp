// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/proxy_lookup.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/eventfd.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#include "download/http/errors.h"
#include "posix/unique_fd.h"

namespace vorlane::http {

// What the lookup's thread and its caller share; the last of them to let go
// frees it, so an abandoned answer is freed by the thread itself.
struct ProxyLookupState {
    posix::UniqueFd fd; // eventfd, written once the answer is in
    // Written by the thread before it signals fd, read after joining it.
    std::vector<std::string> answers;
    std::exception_ptr failure;
    std::atomic<bool> ended{false};
};

struct ProxyLookups::Job {
    std::shared_ptr<ProxyLookupState> state = std::make_shared<ProxyLookupState>();
    std::thread thread;

    // Joins the thread if it has ended; true then.
    bool Ended() {
        if (!state->ended)
            return false;
        thread.join();
        return true;
    }
};

namespace {

void RunLookup(std::shared_ptr<ProxyLookupState> s, ProxyLookupFunction lookup, std::string url) {
    try {
        s->answers = lookup(url);
    } catch (...) {
        s->failure = std::current_exception();
    }
    const std::uint64_t one = 1;
    // The counter cannot overflow with one write; nothing to do if it fails.
    [[maybe_unused]] ssize_t n = ::write(s->fd.Get(), &one, sizeof one);
    s->ended = true;
}

} // namespace

ProxyLookups::ProxyLookups() = default;

ProxyLookups::~ProxyLookups() {
    Reap();
    for (auto& job : abandoned_)
        job->thread.detach();
}

std::vector<std::string> ProxyLookups::Ask(const ProxyLookupFunction& lookup,
                                           const std::string& url, const Waits& waits,
                                           int limitMs) {
    Reap();
    auto job = std::make_unique<Job>();
    job->state->fd.Reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!job->state->fd.Valid())
        ThrowSocketError(errno);
    try {
        job->thread = std::thread(RunLookup, job->state, lookup, url);
    } catch (const std::system_error& e) {
        ThrowSocketError(e.code().value());
    }
    // Given up here (the limit, or the idle callback throwing), the job is
    // kept until its thread ends.
    struct Abandon {
        ProxyLookups& owner;
        std::unique_ptr<Job>& job;
        ~Abandon() {
            if (job && !job->Ended())
                owner.abandoned_.push_back(std::move(job));
        }
    } abandon{*this, job};
    TimeLimit deadline = Deadline(limitMs);
    if (!WaitFor(job->state->fd.Get(), POLLIN, waits, deadline))
        throw EIdProxyLookupTimeout();
    job->thread.join();
    auto state = std::move(job->state);
    job.reset();
    if (state->failure)
        std::rethrow_exception(state->failure);
    return std::move(state->answers);
}

void ProxyLookups::Reap() {
    auto ended = std::stable_partition(abandoned_.begin(), abandoned_.end(),
                                       [](const auto& job) { return !job->state->ended; });
    for (auto it = ended; it != abandoned_.end(); ++it)
        (*it)->thread.join();
    abandoned_.erase(ended, abandoned_.end());
}

} // namespace vorlane::http
