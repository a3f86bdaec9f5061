#pragma once

// Test media made and checked with the real ffmpeg and ffprobe; shared by the
// conversion tests and the window's tests.

#include <chrono>
#include <string>
#include <vector>

namespace vorlane::test_media {

struct StreamCodecs {
    std::string Video; // codec name of the first video stream, empty if none
    std::string Audio; // codec name of the first audio stream, empty if none
};

// Writes an FLV (FLV1 video, MP3 sound) of the given length; a large size
// with a busy picture makes a conversion that takes a while.
bool MakeTestFlv(const std::string& path, int seconds, const std::string& size = "160x120");

// The duration of a file in seconds as ffprobe reads it, or a negative number.
double ProbeDuration(const std::string& path);

// Codec names as ffprobe reports them; both empty when the file is unreadable.
StreamCodecs ProbeStreams(const std::string& path);

// Runs argv[0] (looked up on PATH) and waits for it; its exit status, or -1.
// stdout is collected into *output when given, otherwise discarded.
int RunAndWait(const std::vector<std::string>& argv, std::string* output = nullptr);

// Waits until outputPath exists and no process has it as an argument any more,
// i.e. an encoder started without us holding its pid has finished writing it.
bool WaitForEncoder(const std::string& outputPath, std::chrono::milliseconds timeout);

} // namespace vorlane::test_media
