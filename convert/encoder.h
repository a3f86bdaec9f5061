// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The encoder's presets and its command line. The encoder is the outside
// program ffmpeg.

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "convert/source_probe.h"

namespace vorlane::convert {

// Sound that a container takes as it is (ffprobe's codec names), and what
// any other sound is encoded to.
struct ContainerSound {
    std::span<const std::string_view> copied;
    std::string_view encoded;
};

// What ffmpeg's muxer for .mpg takes; pcm_dvd is left out, as it takes only
// its 16-bit form and the codec name does not tell which.
inline constexpr std::string_view kMpegStreamSound[] = {"mp1", "mp2", "mp3",
                                                        "ac3", "dts", "pcm_s16be"};
// AVI holds sound that has a WAVE format tag; these are the common ones.
inline constexpr std::string_view kAviSound[] = {
    "mp1",       "mp2",       "mp3",           "aac",       "ac3",       "dts",
    "pcm_u8",    "pcm_s16le", "pcm_s24le",     "pcm_s32le", "pcm_f32le", "pcm_alaw",
    "pcm_mulaw", "adpcm_ms",  "adpcm_ima_wav", "wmav1",     "wmav2",     "speex"};

// MPEG-1 video's frame rates, ascending: it takes no other.
inline constexpr FrameRate kMpeg1Rates[] = {{24000, 1001}, {24, 1}, {25, 1},       {30000, 1001},
                                            {30, 1},       {50, 1}, {60000, 1001}, {60, 1}};

struct EncoderPreset {
    std::string_view caption;
    std::string_view arguments; // the preset's own, with the sound copied
    std::string_view extension;
    ContainerSound sound;
    std::span<const FrameRate> rates; // empty: the video codec takes any rate
};

// One row per codec radio button, in the order Codec1, Codec2, Codec3. MPEG
// audio layer II is the MPEG streams' own sound; AVI gets 16-bit PCM, which
// every reader of AVI plays and which, beside raw video, costs little.
inline constexpr std::array<EncoderPreset, 3> kEncoderPresets{{
    {"MPEG 1",
     "-vcodec mpeg1video -acodec copy -b:v 600k",
     ".mpg",
     {kMpegStreamSound, "mp2"},
     kMpeg1Rates},
    {"MPEG 2", "-vcodec mpeg2video -acodec copy -b:v 600k", ".mpg", {kMpegStreamSound, "mp2"}, {}},
    {"AVI", "-vcodec rawvideo -acodec copy -b:v 600k", ".avi", {kAviSound, "pcm_s16le"}, {}},
}};

// What the click of "Convertir" reads: the conversion page, the base name
// and the program file, as they are at that moment.
struct ConversionRequest {
    std::string source;      // text of ConvertSRC, unchanged
    std::string destination; // text of OutSrc, unchanged
    std::string baseName;
    std::array<bool, 3> checked{}; // Codec1..Codec3
    std::string programFile = {};  // its folder is the first place for the encoder
};

// The row of the last checked button in the order 1, 2, 3, or none.
const EncoderPreset* CheckedPreset(const ConversionRequest& request);

// The nine-piece parameter text, -i "SRC" ARGS "DEST BASE EXT", with piece 4
// fitted to what the source holds.
std::string ParameterText(const ConversionRequest& request, const SourceInfo& info);

// The same command line as an argument list (without the program): each
// piece of it is exactly one argument, the output never read as an option.
std::vector<std::string> EncoderArguments(const ConversionRequest& request, const SourceInfo& info);

// The preset's own arguments, not fitted to the source (sound copied), for a
// launch that does not probe.
std::string ParameterText(const ConversionRequest& request);
std::vector<std::string> EncoderArguments(const ConversionRequest& request);

// Piece 4 fitted to the source: the sound copied where the container holds
// it, else encoded; "-r RATE" where the video codec cannot take the source's
// rate. A source that was not probed gets its sound encoded and its rate kept.
std::vector<std::string> PresetArguments(const EncoderPreset& preset, const SourceInfo& info);

// The rate that a codec taking only rates gives a source at rate, when it
// cannot take that one: a whole multiple where one is allowed, else the
// lowest allowed above it, else the highest. None when no change is needed
// or the rate is unknown.
std::optional<FrameRate> OutputRate(FrameRate rate, std::span<const FrameRate> rates);

// The output path of the parameter text: destination, base name, extension,
// as the user named it (the arguments spell it with NotAnOption).
std::string OutputPath(const ConversionRequest& request);

// The encoder's argument list: the report options, then the nine pieces,
// each one argument. replace answers the encoder's own question about an
// existing output file before it is asked: nobody could answer it there.
// With writeTo, the output argument is that name instead (ours, so always
// replaced: the answer then decides the rename).
std::vector<std::string> LaunchArguments(const ConversionRequest& request, const SourceInfo& info,
                                         bool replace, const std::string& writeTo = {});

} // namespace vorlane::convert
