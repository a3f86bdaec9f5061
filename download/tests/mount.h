// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// A file system mounted for one test (the caller is root).

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/mount.h>

namespace vorlane::test {

// A mount for one test, as root; gone when the test ends.
class Mount {
public:
    Mount(const std::string& target, const char* type, unsigned long flags, const char* data,
          const char* source = "tmpfs")
        : target_(target) {
        std::filesystem::create_directories(target);
        if (::mount(source, target.c_str(), type, flags, data) != 0)
            error_ = std::strerror(errno);
    }
    ~Mount() {
        if (error_.empty())
            ::umount2(target_.c_str(), MNT_DETACH);
    }
    // Remounts read-only (a bind mount only becomes read-only this way).
    bool MakeReadOnly() {
        if (::mount(nullptr, target_.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) ==
            0)
            return true;
        error_ = std::strerror(errno);
        return false;
    }
    // Unmounts now; fails while a file on it is still open.
    bool Unmount() {
        if (::umount2(target_.c_str(), 0) != 0)
            return false;
        error_ = "unmounted";
        return true;
    }
    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }

private:
    std::string target_;
    std::string error_;
};

} // namespace vorlane::test
