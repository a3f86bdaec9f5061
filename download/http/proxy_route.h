// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The way a request's connection goes: straight to its server, to an http
// proxy that takes requests in absolute form, or through a proxy's CONNECT
// tunnel with TLS to the server inside it.

#include <cstdint>
#include <string>

#include "download/http/address.h"
#include "download/http/byte_stream.h"
#include "download/http/proxy.h"
#include "download/http/request.h"

namespace vorlane::http {

struct Route {
    Proxy proxy;
    bool secure = false;
    // The server at the end, also for plain http through a proxy: some
    // proxies (tinyproxy) drop "Connection: close" from an answer and then
    // relay whatever follows to the same server, so a kept connection to a
    // proxy serves only requests to the server it last carried.
    std::string host;
    std::uint16_t port = 0;

    bool Tunnel() const { return secure && !proxy.Direct(); }
    bool operator==(const Route&) const = default;
};

Route RouteFor(const Address& address, const Proxy& proxy);

// What the request looks like on this route: only plain http through a
// proxy has the absolute form and the proxy's credentials; a tunnelled
// request is the server's alone.
ProxyForm FormFor(const Route& route);

// Opens conn along route. A proxy that cannot be reached raises
// EIdProxyUnreachable; a tunnel that it does not open, EIdProxyRefused or
// EIdProxyAuthentication. tls is needed for a secure route.
void OpenRoute(ByteStream& conn, const Route& route, const Address& address, const Waits& waits,
               const TlsContext* tls);

} // namespace vorlane::http
