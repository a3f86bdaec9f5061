// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/progress.h"

#include <cmath>
#include <iterator>

namespace vorlane::download {

std::string ProgressText(std::int64_t count, std::int64_t total) {
    return std::to_string(count) + " / " + std::to_string(total);
}

namespace {

std::string KeptIn(const std::string& part) {
    // An empty part means nothing was kept, so no suffix is added.
    return part.empty() ? std::string() : " — gardé dans " + part;
}

} // namespace

std::string InterruptedText(std::int64_t written, std::int64_t total, const std::string& part) {
    return std::string(kInterruptedText) + ProgressText(written, total) + KeptIn(part);
}

std::string CancelledKeptText(const std::string& part) {
    return std::string(kCancelledText) + KeptIn(part);
}

namespace {

// One decimal, with the French comma.
std::string OneDecimal(double value) {
    // Rounds half up to tenths: 2.96 gives 30, which is "3,0"; 1.25 gives 13, which is "1,3".
    const auto tenths = static_cast<std::int64_t>(value * 10 + 0.5);
    return std::to_string(tenths / 10) + "," + std::to_string(tenths % 10);
}

std::string Rate(double perSecond) {
    constexpr const char* kUnits[] = {"Kio/s", "Mio/s", "Gio/s", "Tio/s"};
    // Below 1024 the value is truncated to whole bytes. From there on the units step by 1024 and
    // stop at Tio/s, so 1536 reads "1,5 Kio/s".
    if (perSecond < 1024)
        return std::to_string(static_cast<std::int64_t>(perSecond)) + " o/s";
    double value = perSecond / 1024;
    std::size_t unit = 0;
    // 1023,96 Kio/s would read 1024,0: the next unit then.
    while (value >= 1023.95 && unit + 1 < std::size(kUnits)) {
        value /= 1024;
        ++unit;
    }
    return OneDecimal(value) + " " + kUnits[unit];
}

std::string Duration(std::int64_t seconds) {
    // Above an hour the seconds are dropped: 125 gives "2 min 5 s" and 3725 gives "1 h 2 min".
    if (seconds < 60)
        return std::to_string(seconds) + " s";
    if (seconds < 3600)
        return std::to_string(seconds / 60) + " min " + std::to_string(seconds % 60) + " s";
    return std::to_string(seconds / 3600) + " h " + std::to_string(seconds % 3600 / 60) + " min";
}

} // namespace

std::string RateText(std::int64_t bytes, std::int64_t ms, std::int64_t left) {
    // There is no rate without elapsed time.
    if (ms <= 0 || bytes < 0)
        return {};
    // 1048576 bytes in 2000 ms gives 524288 o/s, which reads "512,0 Kio/s".
    const double perSecond = static_cast<double>(bytes) * 1000 / static_cast<double>(ms);
    std::string text = Rate(perSecond);
    // A negative left, or under one byte a second, leaves out the time remaining. With 1048576
    // left at the rate above, the text adds "encore 2 s".
    if (left >= 0 && perSecond >= 1) {
        // Rounded up: "encore 0 s" only once nothing is left.
        const double seconds = std::ceil(static_cast<double>(left) / perSecond);
        text += " — encore " + Duration(static_cast<std::int64_t>(seconds));
    }
    return text;
}

std::string ResumeText(int at, int of) {
    return "Reprise " + std::to_string(at) + " sur " + std::to_string(of);
}

} // namespace vorlane::download
