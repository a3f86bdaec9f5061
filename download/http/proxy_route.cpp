// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/proxy_route.h"

#include "download/http/errors.h"
#include "download/http/response_head.h"

namespace vorlane::http {

namespace {

// The proxy's answer to CONNECT: a head, and no body whatever it says.
ResponseHead ReadTunnelAnswer(ByteStream& conn, const Waits& waits) {
    // Each pass gives the parser all buffered bytes and consumes only what it used. Bytes after
    // the head's empty line therefore stay buffered for OpenTunnel's check.
    ResponseHeadParser parser;
    for (;;) {
        conn.Consume(parser.Feed(conn.Data(), conn.Buffered()));
        if (parser.Done())
            return std::move(parser.Head());
        conn.Compact();
        // Compacting first makes the most room for the receive. A receive of zero bytes means the
        // proxy closed, so FeedEnd then either throws or marks the head truncated.
        if (conn.Receive(conn.FreeSpace(), waits) == 0) {
            parser.FeedEnd();
            return std::move(parser.Head());
        }
    }
}

void OpenTunnel(ByteStream& conn, const Proxy& proxy, const Address& address, const Waits& waits,
                const TlsContext& tls) {
    ResponseHead head;
    // Socket errors and read timeouts while sending CONNECT or reading its answer become
    // EIdProxyUnreachable, with the original kept as cause. Other exceptions pass unchanged.
    try {
        conn.Send(BuildConnectRequest(address, proxy), waits);
        head = ReadTunnelAnswer(conn, waits);
    } catch (const EIdSocketError&) {
        throw EIdProxyUnreachable(proxy.Name(), std::current_exception());
    } catch (const EIdReadTimeout&) {
        throw EIdProxyUnreachable(proxy.Name(), std::current_exception());
    }
    // A head cut off with no status line counts as the proxy closing the connection.
    if (head.truncated && head.statusLine.empty())
        throw EIdProxyUnreachable(proxy.Name(),
                                  std::make_exception_ptr(EIdSocketError("Closed by the proxy")));
    // CONNECT speaks only to the proxy: tinyproxy answers 401 to wrong credentials.
    if (head.code == 407 || head.code == 401)
        throw EIdProxyAuthentication(proxy.Name(), !proxy.user.empty());
    // A cut-off head, or any code outside 200 to 299 (for example 403 or 502), means the proxy
    // refused the tunnel.
    if (head.truncated || head.code < 200 || head.code > 299)
        throw EIdProxyRefused(proxy.Name(), address.HostAndPort(), head.code);
    // The server speaks only after our handshake begins: anything here is
    // the proxy's, not the server's.
    if (conn.Buffered() != 0)
        throw EIdProxyRefused(proxy.Name(), address.HostAndPort(), head.code);
    // TLS runs inside the tunnel and checks the server's host, not the proxy's.
    conn.StartTls(tls, address.host, waits);
}

} // namespace

Route RouteFor(const Address& address, const Proxy& proxy) {
    // The server's host and port are kept even when a proxy is used, so two routes are equal only
    // for the same proxy, security and server.
    return {proxy, address.Secure(), address.host, address.port};
}

ProxyForm FormFor(const Route& route) {
    // Direct and tunnelled requests take the default form: origin-form target and no proxy
    // credentials.
    if (route.proxy.Direct() || route.secure)
        return {};
    return {true, route.proxy.Authorization()};
}

void OpenRoute(ByteStream& conn, const Route& route, const Address& address, const Waits& waits,
               const TlsContext* tls) {
    if (route.proxy.Direct()) {
        // tls is passed only for a secure route, so plain http to a server starts no handshake.
        conn.Open(address.host, address.port, waits, route.secure ? tls : nullptr);
        return;
    }
    try {
        // The proxy is reached without TLS. Its socket errors and connect timeouts become
        // EIdProxyUnreachable.
        conn.Open(route.proxy.host, route.proxy.port, waits);
    } catch (const EIdSocketError&) {
        throw EIdProxyUnreachable(route.proxy.Name(), std::current_exception());
    } catch (const EIdConnectTimeout&) {
        throw EIdProxyUnreachable(route.proxy.Name(), std::current_exception());
    }
    // Plain http through a proxy needs nothing more: requests go to the proxy as they are.
    if (route.secure) {
        try {
            OpenTunnel(conn, route.proxy, address, waits, *tls);
        } catch (...) {
            conn.Close();
            throw;
        }
    }
}

} // namespace vorlane::http
