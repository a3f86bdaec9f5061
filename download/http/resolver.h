// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Host names looked up beside a waiting call. getaddrinfo blocks for as long
// as the name servers take, so each lookup runs on a thread of the
// resolver's own, which signals a descriptor when it is done; the caller
// polls that descriptor in its idle slices as it does a connecting socket.
// A lookup given up before its end is abandoned: its thread runs on to the
// end of getaddrinfo, then frees the answer that nobody reads any more.

#include <cstdint>
#include <memory>
#include <netdb.h>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::http {

struct AddrInfoDeleter {
    void operator()(addrinfo* a) const { freeaddrinfo(a); }
};
using AddressList = std::unique_ptr<addrinfo, AddrInfoDeleter>;

// The addresses of a literal host ("127.0.0.1", or "[::1]" with its
// brackets), found without asking any resolver; empty for a host name.
// Throws EIdSocketError for a bracketed host that is no IPv6 literal.
AddressList LiteralAddresses(const std::string& host, std::uint16_t port);

class Resolver {
    struct Job;

public:
    // One lookup in progress. Destroying it before Take abandons it.
    class Lookup {
    public:
        Lookup(Lookup&&) noexcept;
        Lookup& operator=(Lookup&&) = delete;
        Lookup(const Lookup&) = delete;
        ~Lookup();

        // Readable once the answer is there.
        int Fd() const;
        // The answer, once Fd is readable; throws EIdHostNotFound when the name
        // could not be resolved, EIdNameServerTimeout when no name server
        // answered in time.
        AddressList Take();

    private:
        friend class Resolver;
        Lookup(Resolver& owner, std::unique_ptr<Job> job);
        Resolver* owner_;
        std::unique_ptr<Job> job_;
    };

    Resolver();
    // Joins the threads that have ended; those still waiting for a name
    // server are left to end on their own (the program may be closing).
    ~Resolver();
    Resolver(const Resolver&) = delete;
    Resolver& operator=(const Resolver&) = delete;

    // Starts looking up host in the system's order of address families,
    // with AI_ADDRCONFIG. Throws EIdSocketError when no thread can start.
    Lookup Start(const std::string& host, std::uint16_t port);

private:
    void Abandon(std::unique_ptr<Job> job);
    // Joins the abandoned lookups that have ended.
    void Reap();

    std::vector<std::unique_ptr<Job>> abandoned_;
};

} // namespace vorlane::http
