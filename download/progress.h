// SPDX-License-Identifier: GPL-3.0-or-later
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

// "%d / %d" with exact numbers.
std::string ProgressText(std::int64_t count, std::int64_t total);

// "Téléchargement interrompu : written / total".
std::string InterruptedText(std::int64_t written, std::int64_t total);

// "Reprise 2 sur 5": the try under way of taking up a body that broke off.
std::string ResumeText(int at, int of);

} // namespace vorlane::download
