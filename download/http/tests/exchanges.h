// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The request heads the client sends and the answers the scripted server
// gives, as the HTTP tests spell them.

#include <cstddef>
#include <string>
#include <vector>

#include "download/http/tests/script_server.h"
#include "tests/support/body.h"
#include "tests/support/request_head.h"

namespace vorlane::test {

// The head with the first `first` bytes of the body, a pause, then the
// rest in pieces that are no multiple of a block. The pause is long enough
// for a loaded client to take the first piece on its own.
inline std::vector<Action> InPieces(const std::string& head, const std::string& body,
                                    std::size_t first) {
    std::vector<Action> answer = {Send(head + body.substr(0, first)), Pause(300)};
    for (std::size_t at = first; at < body.size(); at += 10000)
        answer.push_back(Send(body.substr(at, 10000)));
    return answer;
}

// A 200 with body and its length, after the extra header lines.
inline std::string Ok(const std::string& body, const std::vector<std::string>& extra = {}) {
    std::vector<std::string> headers = extra;
    headers.push_back("Content-Length: " + std::to_string(body.size()));
    return Response("HTTP/1.1 200 OK", headers, body);
}

} // namespace vorlane::test
