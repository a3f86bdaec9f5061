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
// libproxy's answer; its factory is made on the first call and kept. It may
// block for as long as a PAC server or a name server takes.
std::vector<std::string> SystemProxies(const std::string& url);

// The proxy variables read as curl reads them: a value without a scheme
// ("host:port", "user:password@host:port", "10.0.0.1:3128") names an http
// proxy. libproxy would take what comes before its first ':' for a scheme,
// or drop a value that begins with a digit, so each such variable is given
// its "http://" before libproxy is asked. Only variables that are set are
// rewritten, which leaves the environment's array where other threads read it.
void WriteProxySchemes();

// The desktops whose proxy settings libproxy's modules read.
enum class ProxyDesktop { None, Gnome, Kde };
// The desktop that the session says it is, from XDG_CURRENT_DESKTOP (a list
// separated by ':') and then DESKTOP_SESSION, as read reads a variable
// (null: unset).
ProxyDesktop DesktopOfSession(const std::function<const char*(const char*)>& read);
// libproxy's modules know a desktop only by other variables (GNOME's by
// DESKTOP_SESSION "gnome" or GNOME_DESKTOP_SESSION_ID, KDE's by
// KDE_FULL_SESSION): the one for the session's desktop is set when the
// session did not. Done once as the program starts, before any thread.
void NameDesktopForProxies();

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
