// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/address.h"

#include "download/http/address.h"
#include "text/text_search.h"

namespace vorlane::download {

AddressCheck CheckAddress(const std::string& address) {
    if (address.empty())
        return {AddressVerdict::Empty, {}};
    std::string id = text::CopyAfter(address, std::string(kIdMarker));
    const auto verdict = id.size() == kIdLength ? AddressVerdict::Ok : AddressVerdict::BadSyntax;
    return {verdict, std::move(id)};
}

std::string SiteAuthority(std::string_view host, int port) {
    std::string authority(host);
    if (port != http::kDefaultPort)
        authority += ":" + std::to_string(port);
    return authority;
}

std::string ExampleAddress(std::string_view host, int port) {
    return "http://" + SiteAuthority(host, port) + std::string(kExampleTarget);
}

std::string SyntaxMessage(std::string_view host, int port) {
    return std::string(kSyntaxQuestion) + "\r\nExemple : " + ExampleAddress(host, port);
}

std::string LookupAddress(std::string_view host, int port, const std::string& videoId) {
    return "http://" + SiteAuthority(host, port) + std::string(kLookupTarget) + videoId;
}

} // namespace vorlane::download
