#pragma once

#include <string>

#include "download/http/address.h"
#include "download/http/id_http.h"

namespace vorlane::http {

// The whole request: request line, the fixed headers in their order, an
// optional "Cookie" header, and the empty line. Throws EIdException when
// the target or host holds a control byte, so that no address can add a
// header line or a second request.
std::string BuildRequest(THTTPMethod method, const Address& address,
                         const TIdHTTPRequest& request, const std::string& cookies);

} // namespace vorlane::http
