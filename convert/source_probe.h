// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a source holds, as ffprobe tells it: the conversion's arguments are
// chosen from it before the encoder starts. Sans-I/O: the caller runs ffprobe
// with ProbeArguments and hands its standard output to ParseProbeOutput.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::convert {

// A frame rate as a reduced fraction; 0/1 when unknown.
struct FrameRate {
    std::int64_t num = 0;
    std::int64_t den = 1;

    bool Known() const { return num > 0 && den > 0; }
    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

// "N/D" as ffprobe writes a rate, reduced; unknown (0/1) for "0/0", "N/A" or anything else.
FrameRate ParseFrameRate(std::string_view text);

// What the probe learnt of a source.
struct SourceInfo {
    bool answered = false;     // ffprobe read the source and its report came whole
    bool hasSound = false;     // at least one audio stream
    std::string soundCodec;    // ffprobe's codec_name of the first audio stream ("aac", "mp3", ...)
    FrameRate videoRate;       // rate of the first video stream, as ffmpeg will take it
    int width = 0, height = 0; // of the first video stream's picture; 0 when not told
    std::optional<double> durationSeconds; // the container's duration, when it tells one

    friend bool operator==(const SourceInfo&, const SourceInfo&) = default;
};

// ffprobe's arguments (without the program) for a report of source that
// ParseProbeOutput reads; the source stays one argument and is never read as an option.
std::vector<std::string> ProbeArguments(const std::string& source);

// The report that ffprobe wrote to its standard output for ProbeArguments;
// empty, cut short or foreign text gives answered false.
SourceInfo ParseProbeOutput(std::string_view text);

// A path as an argument that no program takes for an option: "./" before a
// path that begins with "-", every other path unchanged.
std::string NotAnOption(const std::string& path);

} // namespace vorlane::convert
