#include "download/http/request.h"

#include <algorithm>

namespace vorlane::http {

namespace {

bool HasControlByte(const std::string& s) {
    return std::any_of(s.begin(), s.end(), [](char c) {
        auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

void AddHeader(std::string& out, const char* name, const std::string& value) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
}

} // namespace

std::string BuildRequest(THTTPMethod method, const Address& address,
                         const TIdHTTPRequest& request, const std::string& cookies) {
    std::string target = address.Target();
    if (HasControlByte(target) || HasControlByte(address.host))
        throw EIdException("Control character in the request address");
    if (HasControlByte(cookies))
        throw EIdException("Control character in a cookie");

    std::string out = method == THTTPMethod::hmHead ? "HEAD " : "GET ";
    out += target;
    out += " HTTP/1.1\r\n";
    AddHeader(out, "Content-Type", request.ContentType);
    AddHeader(out, "Host", address.HostHeader());
    AddHeader(out, "Accept", request.Accept);
    AddHeader(out, "User-Agent", request.UserAgent);
    if (!cookies.empty())
        AddHeader(out, "Cookie", cookies);
    out += "\r\n";
    return out;
}

} // namespace vorlane::http
