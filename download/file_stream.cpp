// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/file_stream.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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

TFileStream::TFileStream(const std::string& path, bool create) : path_(path) {
    // No O_TRUNC: the file may belong to someone holding the lock. Without
    // blocking, so that a named pipe does not wait for its other end.
    constexpr int kFlags = O_RDWR | O_CLOEXEC | O_NONBLOCK;
    if (create)
        fd_.Reset(::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666));
    created_ = fd_.Valid();
    // Something is there already (a link that leads nowhere as well).
    if (!create)
        fd_.Reset(::open(path.c_str(), kFlags));
    else if (!created_ && errno == EEXIST)
        fd_.Reset(::open(path.c_str(), kFlags | O_CREAT, 0666));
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

bool TFileStream::StillThere() const {
    struct stat mine {
    }, named{};
    return ::fstat(fd_.Get(), &mine) == 0 && ::stat(path_.c_str(), &named) == 0 &&
           mine.st_dev == named.st_dev && mine.st_ino == named.st_ino;
}

void TFileStream::RemoveIfUnused() {
    // Only while the path names it still: never someone else's file.
    if (created_ && !takenOver_ && StillThere())
        ::unlink(path_.c_str());
}

void TFileStream::Continue() {
    struct stat st {};
    if (::fstat(fd_.Get(), &st) != 0)
        throw WriteError(errno);
    position_ = st.st_size;
    takenOver_ = true;
}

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

namespace {

constexpr const char* kValidatorAttribute = "user.vorlane.validator";
constexpr const char* kAddressAttribute = "user.vorlane.address";

std::string Attribute(int fd, const char* name) {
    char value[4096];
    const ssize_t n = ::fgetxattr(fd, name, value, sizeof value);
    return n > 0 ? std::string(value, static_cast<std::size_t>(n)) : std::string();
}

void Forget(int fd) {
    ::fremovexattr(fd, kValidatorAttribute);
    ::fremovexattr(fd, kAddressAttribute);
}

} // namespace

TPartFile::TPartFile(const std::string& chosen) : chosen_(chosen), partPath_(chosen + ".part") {
    // The chosen file first: one that is taken (a conversion reads it) or
    // that cannot be a video refuses the download before NAME.part is made.
    try {
        chosenLock_ = std::make_unique<TFileStream>(chosen, false);
    } catch (const EFCreateError& e) {
        if (e.Error != ENOENT || e.FileType != 0)
            throw;
    }
    try {
        part_ = std::make_unique<TFileStream>(partPath_);
    } catch (const EFCreateError& e) {
        // Told of the chosen name, which is what the user knows.
        throw CreateError(chosen, e.Error);
    }
}

TPartFile::~TPartFile() {
    if (!finished_)
        part_->RemoveIfUnused();
}

std::int64_t TPartFile::KeptFor(const std::string& address, std::string& validator) {
    validator = Attribute(part_->Fd(), kValidatorAttribute);
    struct stat st {};
    if (validator.empty() || Attribute(part_->Fd(), kAddressAttribute) != address ||
        ::fstat(part_->Fd(), &st) != 0 || st.st_size <= 0)
        return 0;
    part_->Continue();
    return st.st_size;
}

void TPartFile::Note(const std::string& validator, const std::string& address) {
    const int fd = part_->Fd();
    // A file system without user attributes keeps the bytes all the same;
    // the next download then starts over.
    if (validator.empty() ||
        ::fsetxattr(fd, kValidatorAttribute, validator.data(), validator.size(), 0) != 0 ||
        ::fsetxattr(fd, kAddressAttribute, address.data(), address.size(), 0) != 0)
        Forget(fd);
}

void TPartFile::Finish() {
    if (!part_->StillThere())
        throw EFileVanished(chosen_);
    Forget(part_->Fd());
    if (::rename(partPath_.c_str(), chosen_.c_str()) != 0) {
        if (errno == ENOENT)
            throw EFileVanished(chosen_);
        throw WriteError(errno);
    }
    finished_ = true;
}

} // namespace vorlane::download
