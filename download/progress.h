#pragma once

// The texts and the pause of the progress panel while a body comes in.

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlane::download {

inline constexpr std::string_view kCompletionText = "Téléchargement terminé :)";
// The label at the end of a body that broke off: "%d / %d" after this.
inline constexpr std::string_view kInterruptedText = "Téléchargement interrompu : ";
inline constexpr int kPauseBeforeCollapseMs = 10;

// "%d / %d" with exact numbers.
std::string ProgressText(std::int64_t count, std::int64_t total);

// "Téléchargement interrompu : written / total".
std::string InterruptedText(std::int64_t written, std::int64_t total);

} // namespace vorlane::download
