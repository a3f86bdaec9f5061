// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/file_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vorlane::download {

namespace {

// With what the path names, so that the user learns whether the file or
// its folder is at fault.
EFCreateError CreateError(const std::string& path, int error) {
    struct stat st {};
    const unsigned type = ::stat(path.c_str(), &st) == 0 ? st.st_mode & S_IFMT : 0;
    std::string target;
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        target = std::filesystem::weakly_canonical(path, ec).string();
    }
    return EFCreateError("Cannot create \"" + path + "\": error " + std::to_string(error), error,
                         type, target);
}

EWriteError WriteError(int error) {
    return EWriteError("Write error " + std::to_string(error), error);
}

} // namespace

TFileStream::TFileStream(const std::string& path) {
    // No O_TRUNC: the file may belong to someone holding the lock. Without
    // blocking, so that a named pipe does not wait for its other end.
    fd_.Reset(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0666));
    if (!fd_.Valid())
        throw CreateError(path, errno);
    const auto fail = [&](const EFCreateError& error) {
        fd_.Reset();
        throw error;
    };
    // A pipe, a device or a socket cannot hold the video, and must not be fed it.
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        fail(CreateError(path, errno));
    if (!S_ISREG(st.st_mode))
        fail(EFCreateError("Not a regular file: \"" + path + "\"", 0, st.st_mode & S_IFMT));
    if (::fcntl(fd_.Get(), F_SETFL, ::fcntl(fd_.Get(), F_GETFL) & ~O_NONBLOCK) != 0)
        fail(CreateError(path, errno));
    if (::flock(fd_.Get(), LOCK_EX | LOCK_NB) != 0)
        fail(CreateError(path, errno));
}

// Closing the file also releases the lock.
TFileStream::~TFileStream() = default;

void TFileStream::TakeOver() {
    if (takenOver_)
        return;
    if (::ftruncate(fd_.Get(), 0) != 0)
        throw WriteError(errno);
    takenOver_ = true;
}

std::int64_t TFileStream::Written() const {
    if (!takenOver_)
        return 0;
    struct stat st {};
    return ::fstat(fd_.Get(), &st) == 0 ? st.st_size : position_;
}

void TFileStream::Write(const char* data, std::size_t size) {
    if (size > 0)
        TakeOver();
    while (size > 0) {
        const ssize_t written = ::pwrite(fd_.Get(), data, size, position_);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw WriteError(errno);
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        position_ += written;
    }
}

std::size_t TFileStream::WriteFromPipe(int pipe, std::size_t size) {
    if (size > 0)
        TakeOver();
    std::size_t moved = 0;
    while (moved < size) {
        loff_t at = position_;
        const ssize_t n = ::splice(pipe, nullptr, fd_.Get(), &at, size - moved, SPLICE_F_MOVE);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            // The kernel or the file system does not splice into this file.
            if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)
                return moved;
            throw WriteError(errno);
        }
        if (n == 0)
            return moved; // nothing more in the pipe
        moved += static_cast<std::size_t>(n);
        position_ += n;
    }
    return moved;
}

void TFileStream::SetPosition(std::int64_t position) {
    position_ = position;
}

void TFileStream::SetSize(std::int64_t size) {
    // Nothing has gone in yet: the stream is already empty.
    if (size == 0 && !takenOver_) {
        position_ = 0;
        return;
    }
    TakeOver();
    if (::ftruncate(fd_.Get(), size) != 0)
        throw WriteError(errno);
    if (position_ > size)
        position_ = size;
}

} // namespace vorlane::download
