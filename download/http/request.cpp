#include "download/http/request.h"

#include <algorithm>
#include <string_view>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

bool IsControlByte(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

bool HasControlByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(), IsControlByte);
}

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Bytes that a request target may not hold as they are (RFC 3986): controls
// would end the line early, a blank would end the target, and the rest
// (non-ASCII, "\"<>\\^`{|}") servers refuse. A "%" that already begins an
// escape stays; a lone one is escaped itself.
bool NeedsEscape(const std::string& target, std::size_t i) {
    const auto b = static_cast<unsigned char>(target[i]);
    if (b <= 0x20 || b >= 0x7F)
        return true;
    if (b == '%')
        return i + 2 >= target.size() || !IsHexDigit(target[i + 1]) || !IsHexDigit(target[i + 2]);
    static constexpr std::string_view kUnsafe = "\"<>\\^`{|}";
    return kUnsafe.find(static_cast<char>(b)) != std::string_view::npos;
}

} // namespace

std::string EncodeTarget(const std::string& target) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(target.size());
    for (std::size_t i = 0; i < target.size(); ++i) {
        if (NeedsEscape(target, i)) {
            const auto b = static_cast<unsigned char>(target[i]);
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0x0F];
        } else {
            out += target[i];
        }
    }
    return out;
}

namespace {

void AddHeader(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

} // namespace

std::string BuildRequest(THTTPMethod method, const Address& address, const TIdHTTPRequest& request,
                         const std::string& cookies, const ProxyForm& proxy) {
    std::string target = EncodeTarget(address.Target());
    if (proxy.absolute)
        target = address.scheme + "://" + address.HostHeader() + target;
    if (HasControlByte(address.host))
        throw EIdInvalidAddress("Control character in the host name");
    // A tab is spacing within a header's value; no other control byte may go out.
    if (std::any_of(cookies.begin(), cookies.end(),
                    [](char c) { return c != '\t' && IsControlByte(c); }))
        throw EIdMalformedResponse("Control character in a cookie");

    std::string out = method == THTTPMethod::hmHead ? "HEAD " : "GET ";
    out += target;
    out += " HTTP/1.1\r\n";
    AddHeader(out, "Content-Type", request.ContentType);
    AddHeader(out, "Host", address.HostHeader());
    AddHeader(out, "Accept", request.Accept);
    AddHeader(out, "User-Agent", request.UserAgent);
    if (!cookies.empty())
        AddHeader(out, "Cookie", cookies);
    if (!proxy.authorization.empty())
        AddHeader(out, "Proxy-Authorization", proxy.authorization);
    out += "\r\n";
    return out;
}

} // namespace vorlane::http
