#pragma once

// The request heads the client sends and the answers the scripted server
// gives, as the HTTP tests spell them.

#include <cstddef>
#include <string>
#include <vector>

#include "download/http/tests/script_server.h"

namespace vorlane::test {

// A request head exactly as the client writes it.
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

// n bytes of a pattern that shows a lost or shifted block.
inline std::string Body(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// A 200 with body and its length, after the extra header lines.
inline std::string Ok(const std::string& body, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> headers = extra;
    headers.push_back("Content-Length: " + std::to_string(body.size()));
    return Response("HTTP/1.1 200 OK", headers, body);
}

} // namespace vorlane::test
