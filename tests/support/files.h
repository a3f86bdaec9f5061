// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What tests look at in an output file.

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace vorlane::test {

// The whole file, or empty when it cannot be read.
inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether someone else holds a lock on the file, as another program would see it.
inline bool LockedByOthers(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// The hidden file that an encoder writes in folder until it takes its
// output's name (".NAME.XXXXXX.part.EXT"), or empty when there is none.
inline std::string PartFile(const std::string& folder) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename();
        if (name.starts_with(".") && name.find(".part.") != std::string::npos)
            return entry.path();
    }
    return {};
}

// The output's name for the hidden name an encoder was given
// ("DIR/.NAME.XXXXXX.part.EXT" gives "DIR/NAME.EXT"); other names as they are.
inline std::string FinalName(const std::string& written) {
    const std::size_t slash = written.rfind('/') + 1; // 0 without a folder
    const std::size_t part = written.rfind(".part.");
    if (written.compare(slash, 1, ".") != 0 || part == std::string::npos || part < slash + 8)
        return written;
    return written.substr(0, slash) + written.substr(slash + 1, part - 7 - slash - 1) +
           written.substr(part + 5);
}

} // namespace vorlane::test
