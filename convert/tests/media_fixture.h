// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Test media made and checked with the real ffmpeg and ffprobe; shared by the
// conversion tests and the window's tests.

#include <chrono>
#include <string>
#include <vector>

#include "convert/source_probe.h"

namespace vorlane::test_media {

struct StreamCodecs {
    std::string video; // codec name of the first video stream, empty if none
    std::string audio; // codec name of the first audio stream, empty if none
};

// A source of the test's own making: a lavfi picture, and a tone unless
// soundEncoder is empty, encoded with ffmpeg's encoders of those names.
struct SourceRecipe {
    std::string videoEncoder = "flv"; // Sorenson H.263; "libx264" for H.264
    std::string soundEncoder;         // "libmp3lame", "aac", "nellymoser", ...; empty: no sound
    int sampleRate = 22050;
    int frameRate = 25;
    int seconds = 1;
    std::string picture = "testsrc"; // "testsrc2" for a busy one
    std::string size = "160x120";
};

// Writes recipe to path (its extension picks the container); false when ffmpeg fails.
bool MakeSource(const std::string& path, const SourceRecipe& recipe);

// Writes a small FLV (FLV1 video 160x120, MP3 sound) of the given length.
bool MakeTestFlv(const std::string& path, int seconds);

// Whether the ffmpeg on PATH has an encoder of that name.
bool HasEncoder(const std::string& name);

// A first stream of one kind as decoded: its codec, its first timestamp,
// and its length from what it holds (video frames over the rate, sound
// samples over the sample rate), whatever the container says.
struct DecodedStream {
    std::string codec; // empty: no such stream
    double start = 0;
    double seconds = 0;
    long frames = 0;          // video only
    convert::FrameRate rate;  // video only
    double kbitPerSecond = 0; // video only, from its packets' sizes
};

struct DecodedMedia {
    DecodedStream video;
    DecodedStream sound;
};

// Decodes path through ffprobe; both codecs empty when it cannot.
DecodedMedia Decode(const std::string& path);

// The length of the picture in path, as decoded.
inline double VideoSeconds(const std::string& path) {
    return Decode(path).video.seconds;
}

// A source whose conversion takes some seconds: big and busy.
inline const SourceRecipe kLongSource{
    .soundEncoder = "libmp3lame", .seconds = 40, .picture = "testsrc2", .size = "1280x720"};

// ffprobe run with ProbeArguments and waited for, its output parsed: what
// the conversion learns of a source, synchronously, for tests.
convert::SourceInfo ProbeSource(const std::string& prober, const std::string& source);

// Codec names as ffprobe reports them; both empty when the file is unreadable.
StreamCodecs ProbeStreams(const std::string& path);

// Runs argv[0] (looked up on PATH) and waits for it; its exit status, or -1.
// stdout is collected into *output when given, otherwise discarded.
int RunAndWait(const std::vector<std::string>& argv, std::string* output = nullptr);

// Waits until outputPath exists and no process has it as an argument any more,
// i.e. an encoder started without us holding its pid has finished writing it.
bool WaitForEncoder(const std::string& outputPath, std::chrono::milliseconds timeout);

} // namespace vorlane::test_media
