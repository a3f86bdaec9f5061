// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A request head exactly as the client writes it.

#include <string>

namespace vorlane::test {

inline std::string ExpectedRequest(const std::string& method, const std::string& target,
                                   const std::string& host, const std::string& cookie = "") {
    std::string r = method + " " + target +
                    " HTTP/1.1\r\nContent-Type: text/html\r\nHost: " + host +
                    "\r\nAccept: text/html, */*\r\n"
                    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
    if (!cookie.empty())
        r += "Cookie: " + cookie + "\r\n";
    return r + "\r\n";
}

// The request line of a request that a server received.
inline std::string RequestLine(const std::string& request) {
    return request.substr(0, request.find("\r\n"));
}

} // namespace vorlane::test
