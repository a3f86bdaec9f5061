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

// How often the rate beside the count is brought up to date, and over how
// long a stretch it is measured.
inline constexpr int kRateIntervalMs = 1000;
inline constexpr int kRateWindowMs = 5000;

// "1,0 Kio/s — encore 4 min 28 s": bytes that came in ms, and the time left
// for the left bytes at that rate; left < 0 when the total is not known.
// Empty while no time has passed.
std::string RateText(std::int64_t bytes, std::int64_t ms, std::int64_t left);

} // namespace vorlane::download
