// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The system's proxies looked up beside a waiting call. libproxy blocks for
// as long as its configuration takes: a PAC file is read with blocking calls
// and no limit of its own, WPAD waits for the name servers. Each lookup runs
// on a thread of its own, which signals a descriptor when it is done; the
// caller waits on that descriptor in its idle slices, within a limit. A
// lookup given up before its end is abandoned: its thread runs on to the end
// of the lookup, then frees the answer that nobody reads any more.

#include <memory>
#include <string>
#include <vector>

#include "download/http/proxy.h"
#include "download/http/wait_slices.h"

namespace vorlane::http {

// How long a lookup may take before the request gives up.
inline constexpr int kProxyLookupTimeoutMs = 10000;

class ProxyLookups {
    struct Job;

public:
    ProxyLookups();
    // Joins the threads that have ended; those still waiting on the
    // configuration are left to end on their own (the program may be closing).
    ~ProxyLookups();
    ProxyLookups(const ProxyLookups&) = delete;
    ProxyLookups& operator=(const ProxyLookups&) = delete;

    // What lookup answers for url, waited for within waits' slices and limitMs
    // (0: no limit). Throws EIdProxyLookupTimeout when the limit passes
    // first, what the idle callback throws, and what lookup throws.
    std::vector<std::string> Ask(const ProxyLookupFunction& lookup, const std::string& url,
                                 const Waits& waits, int limitMs);

private:
    // Joins the abandoned lookups that have ended.
    void Reap();

    std::vector<std::unique_ptr<Job>> abandoned_;
};

} // namespace vorlane::http
