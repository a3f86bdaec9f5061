// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "download/http/address.h"

namespace vorlane::http {

enum class THTTPMethod { hmHead, hmGet };

// The client's request settings: the values of the fixed headers.
struct TIdHTTPRequest {
    std::string Accept = "text/html, */*";
    std::string ContentType = "text/html";
    std::string UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    bool BasicAuthentication = false;
};

// How a request to an http proxy differs: the target in absolute form, and
// the proxy's credentials.
struct ProxyForm {
    bool absolute = false;
    std::string authorization; // "Proxy-Authorization", sent when not empty
};

// The whole request: request line, the fixed headers in their order, an
// optional "Cookie" header, and the empty line. The target goes as the
// address encoded it, and a host with a control byte is refused
// (EIdException), so that no address can add a header line or a second
// request.
std::string BuildRequest(THTTPMethod method, const Address& address, const TIdHTTPRequest& request,
                         const std::string& cookies, const ProxyForm& proxy = {});

} // namespace vorlane::http
