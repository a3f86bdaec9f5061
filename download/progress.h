#pragma once

// The texts and the pause of the progress panel while a body comes in.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane::download {

inline constexpr std::string_view kCompletionText = "Téléchargement terminé :)";
// The label at the end of a body that broke off: "%d / %d" after this.
inline constexpr std::string_view kInterruptedText = "Téléchargement interrompu\u00A0: ";
inline constexpr int kPauseBeforeCollapseMs = 10;
// The label once the user has given the download up.
inline constexpr std::string_view kCancelledText = "Téléchargement annulé";
// The label when the body came whole but its file is no longer where it was.
inline constexpr std::string_view kVanishedText =
    "Téléchargement perdu\u00A0: le fichier a disparu";

// "%d / %d" with exact numbers.
std::string ProgressText(std::int64_t count, std::int64_t total);

// "Téléchargement interrompu : written / total", then " — gardé dans NAME.part"
// when part names the file that keeps the bytes.
std::string InterruptedText(std::int64_t written, std::int64_t total, const std::string& part = {});
// "Téléchargement annulé — gardé dans NAME.part".
std::string CancelledKeptText(const std::string& part);

// "Reprise 2 sur 5": the try under way of taking up a body that broke off.
std::string ResumeText(int at, int of);

} // namespace vorlane::download
