#pragma once

// Test media made and checked with the real ffmpeg and ffprobe; shared by the
// conversion tests and the window's tests.

#include <chrono>
#include <string>
#include <vector>

#include "convert/source_probe.h"

namespace vorlane::test_media {

struct StreamCodecs {
    std::string Video; // codec name of the first video stream, empty if none
    std::string Audio; // codec name of the first audio stream, empty if none
};

// A source of the test's own making: a lavfi picture, and a tone unless
// SoundEncoder is empty, encoded with ffmpeg's encoders of those names.
struct SourceRecipe {
    std::string VideoEncoder = "flv"; // Sorenson H.263; "libx264" for H.264
    std::string SoundEncoder;         // "libmp3lame", "aac", "nellymoser", ...; empty: no sound
    int SampleRate = 22050;
    int FrameRate = 25;
    int Seconds = 1;
    std::string Picture = "testsrc"; // "testsrc2" for a busy one
    std::string Size = "160x120";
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
    std::string Codec; // empty: no such stream
    double Start = 0;
    double Seconds = 0;
    long Frames = 0;          // video only
    convert::FrameRate Rate;  // video only
    double KbitPerSecond = 0; // video only, from its packets' sizes
};

struct DecodedMedia {
    DecodedStream Video;
    DecodedStream Sound;
};

// Decodes path through ffprobe; both codecs empty when it cannot.
DecodedMedia Decode(const std::string& path);

// The length of the picture in path, as decoded.
inline double VideoSeconds(const std::string& path) {
    return Decode(path).Video.Seconds;
}

// A source whose conversion takes some seconds: big and busy.
inline const SourceRecipe kLongSource{
    .SoundEncoder = "libmp3lame", .Seconds = 40, .Picture = "testsrc2", .Size = "1280x720"};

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
