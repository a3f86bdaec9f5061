// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A recording stand-in for a started program: a small sh script that writes
// the arguments of each run to a file, for tests that check a launch.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vorlane::test {

// A descriptor number that the test may open without close-on-exec; each run
// records whether it was inherited.
inline constexpr int kWatchedFd = 57;

struct LaunchRecord {
    std::vector<std::string> arguments;
    bool inheritedWatchedFd = false;
};

// Writes an executable script at path. Each run writes its arguments to
// recordsFolder + name + "." + its pid, then runs the sh text afterwards.
// recordsFolder ends with '/' and holds no single quote.
inline void WriteRecordingStandIn(const std::string& path, const std::string& recordsFolder,
                                  const std::string& name, const std::string& afterwards = "") {
    const std::string fd = std::to_string(kWatchedFd);
    // NUL-separated so that newlines and any other bytes survive; the end
    // marker tells a finished record from one still being written.
    const std::string script = "#!/bin/sh\n"
                               "exec 9>&1 >'" +
                               recordsFolder + name + ".'$$\n" +
                               "for a in \"$@\"; do printf '%s\\000' \"$a\"; done\n"
                               "if [ -e /proc/$$/fd/" +
                               fd +
                               " ]; then printf 'fd:open\\000'; "
                               "else printf 'fd:closed\\000'; fi\n"
                               "printf 'END\\000'\n"
                               "exec >&9 9>&-\n" +
                               afterwards;
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << script;
        if (!out) {
            throw std::runtime_error("cannot write " + path);
        }
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The finished records of the stand-in called name, in no particular order.
inline std::vector<LaunchRecord> ReadRecords(const std::string& recordsFolder,
                                             const std::string& name) {
    std::vector<LaunchRecord> all;
    for (const auto& entry : std::filesystem::directory_iterator(recordsFolder)) {
        if (entry.path().filename().string().rfind(name + ".", 0) != 0) {
            continue;
        }
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::vector<std::string> fields;
        for (std::size_t start = 0; start < bytes.size();) {
            const std::size_t end = bytes.find('\0', start);
            if (end == std::string::npos) {
                break;
            }
            fields.push_back(bytes.substr(start, end - start));
            start = end + 1;
        }
        if (fields.size() < 2 || fields.back() != "END") {
            continue;
        }
        const bool inherited = fields[fields.size() - 2] == "fd:open";
        fields.resize(fields.size() - 2);
        all.push_back({std::move(fields), inherited});
    }
    return all;
}

// Polls until count records of name are finished or the timeout passes.
inline std::vector<LaunchRecord> WaitForRecords(const std::string& recordsFolder,
                                                const std::string& name, std::size_t count,
                                                std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<LaunchRecord> found = ReadRecords(recordsFolder, name);
    while (found.size() < count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        found = ReadRecords(recordsFolder, name);
    }
    return found;
}

} // namespace vorlane::test
