#pragma once

// A recording stand-in for a started program: a small sh script that writes
// the arguments of each run to a file, for tests that check a launch.

#include <chrono>
#include <string>
#include <vector>

namespace vorlane::test_media {

// A descriptor number that the test may open without close-on-exec; each run
// records whether it was inherited.
inline constexpr int kWatchedFd = 57;

struct LaunchRecord {
    std::vector<std::string> Arguments;
    bool InheritedWatchedFd = false;
};

// Writes an executable script at path. Each run writes its arguments to
// recordsFolder + name + "." + its pid, then runs the sh text afterwards.
// recordsFolder ends with '/' and holds no single quote.
void WriteRecordingStandIn(const std::string& path, const std::string& recordsFolder,
                           const std::string& name, const std::string& afterwards = "");

// The finished records of the stand-in called name, in no particular order.
std::vector<LaunchRecord> ReadRecords(const std::string& recordsFolder, const std::string& name);

// Polls until count records of name are finished or the timeout passes.
std::vector<LaunchRecord> WaitForRecords(const std::string& recordsFolder, const std::string& name,
                                         std::size_t count, std::chrono::milliseconds timeout);

} // namespace vorlane::test_media
