// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The watch-page address check, the lookup address and the texts about them.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::download {

inline constexpr std::string_view kVideoSiteHost = "www.youtube.com";
inline constexpr int kVideoSitePort = 80;

inline constexpr std::string_view kIdMarker = "watch?v=";
inline constexpr std::size_t kIdLength = 11;
inline constexpr std::string_view kVideoExtension = ".flv";
inline constexpr std::string_view kLookupTarget = "/get_video?video_id=";
inline constexpr std::string_view kExampleTarget = "/watch?v=QjA5faZF1A8";

inline constexpr std::string_view kEmptyAddressMessage = "Veuillez preciser une adresse.";
inline constexpr std::string_view kSyntaxQuestion =
    "Êtes vous sur de la synthaxe de l'adresse YouTube ?";
enum class AddressVerdict { Empty, BadSyntax, Ok };

struct AddressCheck {
    AddressVerdict verdict;
    std::string VideoId; // set unless the address was empty
};

AddressCheck CheckAddress(const std::string& address);

// "host" or "host:port" when the port is not 80.
std::string SiteAuthority(std::string_view host, int port);

// http://HOST/watch?v=QjA5faZF1A8
std::string ExampleAddress(std::string_view host, int port);

// The two-line message for an identifier of the wrong length.
std::string SyntaxMessage(std::string_view host, int port);

// http://HOST/get_video?video_id=ID, the identifier unchanged.
std::string LookupAddress(std::string_view host, int port, const std::string& videoId);

} // namespace vorlane::download
