#pragma once

// The watch-page address check and the texts of the download road.

#include <cstdint>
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
inline constexpr std::string_view kCompletionText = "Téléchargement terminé :)";
inline constexpr int kPauseBeforeCollapseMs = 10;

// No data for this long ends a transfer; a stalled server would otherwise
// keep the button greyed and the program from ending.
inline constexpr int kStallLimitMs = 120000;

enum class AddressVerdict { Empty, BadSyntax, Ok };

struct AddressCheck {
    AddressVerdict Verdict;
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

// "%d / %d" with exact numbers.
std::string ProgressText(std::int64_t count, std::int64_t total);

} // namespace vorlane::download
