// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Which proxy carries a request. The system answers (libproxy: the
// environment's http_proxy, https_proxy and no_proxy, the desktop's
// settings, PAC files) with a list of addresses in its order of preference;
// the client takes the first one it can use.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/http/address.h"

namespace vorlane::http {

struct Proxy {
    std::string host; // empty: no proxy, straight to the server
    std::uint16_t port = 0;
    std::string user, password; // percent-decoded from the address; never shown

    bool Direct() const { return host.empty(); }
    // "host:port", the proxy as texts name it, without its credentials.
    std::string Name() const;
    // The value of "Proxy-Authorization", empty without a user.
    std::string Authorization() const;
    bool operator==(const Proxy&) const = default;
};

// The first answer that the client can use: "direct://" or an http proxy;
// no answer at all means direct. Throws EIdProxyUnsupported, naming the
// first answer without its credentials, when none can be used.
Proxy ChooseProxy(const std::vector<std::string>& answers);

// The proxies that the system gives for url.
using ProxyLookupFunction = std::function<std::vector<std::string>(const std::string& url)>;
// libproxy's answer; its factory is made on the first call and kept.
std::vector<std::string> SystemProxies(const std::string& url);

// The proxy for a request to address: lookup is asked with the address as
// it goes out, without credentials or fragment; no lookup means direct.
// Throws as ChooseProxy does.
Proxy ProxyFor(const Address& address, const ProxyLookupFunction& lookup);

// "CONNECT host:port HTTP/1.1" with its "Host" and, when the proxy has a
// user, its "Proxy-Authorization".
std::string BuildConnectRequest(const Address& destination, const Proxy& proxy);

// RFC 4648 base64, for Basic credentials.
std::string Base64(const std::string& bytes);

} // namespace vorlane::http
