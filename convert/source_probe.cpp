// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/source_probe.h"

#include <charconv>
#include <cmath>
#include <numeric>

namespace vorlane::convert {

namespace {

// The entries asked for; the report has one [STREAM] section per stream, then [FORMAT].
constexpr std::string_view kEntries =
    "stream=codec_type,codec_name,r_frame_rate,avg_frame_rate,width,height:format=duration";

// Real rates are far below it, and it keeps products of two terms in range.
constexpr std::int64_t kLimit = 1'000'000'000;

bool ParseInteger(std::string_view text, std::int64_t& value) {
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end;
}

std::optional<double> ParseSeconds(std::string_view text) {
    double value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (ec != std::errc() || ptr != end || !std::isfinite(value) || value < 0)
        return std::nullopt;
    return value;
}

// A picture's side in pixels; 0 for anything else.
int ParseSize(std::string_view text) {
    std::int64_t value = 0;
    return ParseInteger(text, value) && value > 0 && value < 1'000'000 ? static_cast<int>(value)
                                                                       : 0;
}

double AsDouble(FrameRate rate) {
    return static_cast<double>(rate.num) / static_cast<double>(rate.den);
}

// ffmpeg's own guess of a stream's rate: the base rate, unless that is far
// beyond any real rate while the average is plausible (a millisecond time base).
FrameRate GuessRate(FrameRate base, FrameRate average) {
    if (!base.Known() || (average.Known() && AsDouble(base) > 210 && AsDouble(average) < 70))
        return average;
    return base;
}

// One section of the report at the top level, as key=value pairs.
struct Section {
    std::string codecType, codecName, baseRate, averageRate, width, height, duration;

    void Set(std::string_view key, std::string_view value) {
        static constexpr struct {
            std::string_view key;
            std::string Section::*field;
        } kFields[] = {
            {"codec_type", &Section::codecType},  {"codec_name", &Section::codecName},
            {"r_frame_rate", &Section::baseRate}, {"avg_frame_rate", &Section::averageRate},
            {"width", &Section::width},           {"height", &Section::height},
            {"duration", &Section::duration},
        };
        for (const auto& f : kFields)
            if (f.key == key)
                this->*f.field = value;
    }
};

} // namespace

FrameRate ParseFrameRate(std::string_view text) {
    const std::size_t slash = text.find('/');
    std::int64_t num = 0, den = 0;
    if (slash == std::string_view::npos || !ParseInteger(text.substr(0, slash), num) ||
        !ParseInteger(text.substr(slash + 1), den) || num <= 0 || den <= 0 || num >= kLimit ||
        den >= kLimit)
        return {};
    const std::int64_t g = std::gcd(num, den);
    return {num / g, den / g};
}

std::string NotAnOption(const std::string& path) {
    return !path.empty() && path.front() == '-' ? "./" + path : path;
}

std::vector<std::string> ProbeArguments(const std::string& source) {
    return {"-v",  "error",   "-show_entries",    std::string(kEntries),
            "-of", "default", NotAnOption(source)};
}

SourceInfo ParseProbeOutput(std::string_view text) {
    SourceInfo info;
    bool videoSeen = false;
    bool formatClosed = false;
    std::vector<std::string> open; // sections entered and not yet left
    Section current;
    while (!text.empty()) {
        const std::size_t newline = text.find('\n');
        std::string_view line = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);

        if (line.size() > 3 && line.starts_with("[/") && line.back() == ']') {
            const std::string_view name = line.substr(2, line.size() - 3);
            if (open.empty() || open.back() != name)
                return {}; // not a report of ours
            open.pop_back();
            if (!open.empty())
                continue;
            if (name == "STREAM" && current.codecType == "audio" && !info.hasSound) {
                info.hasSound = true;
                info.soundCodec = current.codecName;
            } else if (name == "STREAM" && current.codecType == "video" && !videoSeen) {
                videoSeen = true;
                info.videoRate = GuessRate(ParseFrameRate(current.baseRate),
                                           ParseFrameRate(current.averageRate));
                info.width = ParseSize(current.width);
                info.height = ParseSize(current.height);
            } else if (name == "FORMAT") {
                info.durationSeconds = ParseSeconds(current.duration);
                formatClosed = true;
            }
        } else if (line.size() > 2 && line.front() == '[' && line.back() == ']') {
            open.emplace_back(line.substr(1, line.size() - 2));
            if (open.size() == 1)
                current = Section{};
        } else if (open.size() == 1) {
            const std::size_t equals = line.find('=');
            if (equals != std::string_view::npos)
                current.Set(line.substr(0, equals), line.substr(equals + 1));
        }
    }
    // The format comes last: without its end the report was cut short.
    if (!formatClosed || !open.empty())
        return {};
    info.answered = true;
    return info;
}

} // namespace vorlane::convert
