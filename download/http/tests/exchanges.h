#pragma once

// The request heads the client sends and the answers the scripted server
// gives, as the HTTP tests spell them.

#include <string>
#include <vector>

#include "download/http/tests/script_server.h"
#include "tests/support/body.h"
#include "tests/support/request_head.h"

namespace vorlane::test {

// A 200 with body and its length, after the extra header lines.
inline std::string Ok(const std::string& body, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> headers = extra;
    headers.push_back("Content-Length: " + std::to_string(body.size()));
    return Response("HTTP/1.1 200 OK", headers, body);
}

} // namespace vorlane::test
