// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The output file of a transfer: created, held under an exclusive lock for as
// long as it is open, so a second opening fails. An existing file is emptied
// only when the first byte of the body goes in: a transfer that brings nothing
// leaves it as it was.

#include "download/http/stream.h"
#include "posix/unique_fd.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>

namespace vorlane::download {

// The file could not be opened, locked or emptied; Error is the errno
// (EWOULDBLOCK: another holder has the lock), 0 for something that is not
// a regular file.
class EFCreateError : public std::runtime_error {
public:
    EFCreateError(const std::string& message, int error, unsigned fileType = 0,
                  std::string linkTarget = {})
        : std::runtime_error(message), Error(error), FileType(fileType),
          LinkTarget(std::move(linkTarget)) {}
    int Error;
    unsigned FileType;      // S_IFMT bits of what the path names, 0 when nothing is there
    std::string LinkTarget; // the file a symbolic link leads to, when the path is one
};

class EWriteError : public std::runtime_error {
public:
    EWriteError(const std::string& message, int error)
        : std::runtime_error(message), Error(error) {}
    int Error;
};

class TFileStream final : public http::TStream {
public:
    // Create mode: a new file is created and locked. A file that cannot be
    // opened or locked is left as it was and EFCreateError is raised.
    explicit TFileStream(const std::string& path);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    void Write(const char* data, std::size_t size) override;
    std::int64_t Position() const override { return position_; }
    void SetPosition(std::int64_t position) override;
    void SetSize(std::int64_t size) override;
    bool AcceptsPipe() const override { return true; }
    std::size_t WriteFromPipe(int pipe, std::size_t size) override;

    // The bytes of this stream in the file: its size once the first byte has
    // gone in (a failed write may have left more than was counted), 0 before.
    std::int64_t Written() const;

private:
    // Empties an existing file, once, before the first byte goes in.
    void TakeOver();

    posix::UniqueFd fd_;
    std::int64_t position_ = 0;
    bool takenOver_ = false;
};

} // namespace vorlane::download
