// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/request.h"

#include <algorithm>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

bool IsControlByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    // The cast makes bytes 0x80 and above count as ordinary, so only bytes below 0x20 and DEL are
    // control bytes.
    return b < 0x20 || b == 0x7F;
}

bool HasControlByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(), IsControlByte);
}

void AddHeader(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

} // namespace

std::string BuildRequest(THTTPMethod method, const Address& address, const TIdHTTPRequest& request,
                         const std::string& cookies, const ProxyForm& proxy) {
    // Plain http through a proxy gets the absolute form. Every other request uses the target as
    // the address encoded it.
    const std::string& target = proxy.absolute ? address.Absolute() : address.target;
    // This check runs before anything is built, so a bad host throws and leaves no partial
    // request.
    if (HasControlByte(address.host))
        throw EIdInvalidAddress("Control character in the host name");
    // A tab is spacing within a header's value; no other control byte may go out.
    if (std::any_of(cookies.begin(), cookies.end(),
                    [](char c) { return c != '\t' && IsControlByte(c); }))
        throw EIdMalformedResponse("Control character in a cookie");

    // Only HEAD and GET exist here: every method but hmHead sends GET.
    std::string out = method == THTTPMethod::hmHead ? "HEAD " : "GET ";
    out += target;
    out += " HTTP/1.1\r\n";
    // Headers always go out in this order, with Cookie and Proxy-Authorization last and only when
    // not empty.
    AddHeader(out, "Content-Type", request.ContentType);
    AddHeader(out, "Host", address.HostHeader());
    AddHeader(out, "Accept", request.Accept);
    AddHeader(out, "User-Agent", request.UserAgent);
    if (!cookies.empty())
        AddHeader(out, "Cookie", cookies);
    if (!proxy.authorization.empty())
        AddHeader(out, "Proxy-Authorization", proxy.authorization);
    // The empty line ends the head. No body follows, since only HEAD and GET are sent.
    out += "\r\n";
    return out;
}

} // namespace vorlane::http
