#pragma once

// The output file of a transfer: created or emptied, held under an exclusive
// lock for as long as it is open, so a second opening fails.

#include "download/http/id_http.h"

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorlane::download {

// The file could not be opened, locked or emptied; Error is the errno
// (EWOULDBLOCK: another holder has the lock).
class EFCreateError : public std::runtime_error {
public:
    EFCreateError(const std::string& message, int error)
        : std::runtime_error(message), Error(error) {}
    int Error;
};

class EWriteError : public std::runtime_error {
public:
    EWriteError(const std::string& message, int error)
        : std::runtime_error(message), Error(error) {}
    int Error;
};

class TFileStream final : public http::TStream {
public:
    // Create mode: a new file is created; an existing one is emptied only once
    // its lock is held. A file that cannot be opened or locked is left as it
    // was and EFCreateError is raised.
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

private:
    int fd_ = -1;
    std::int64_t position_ = 0;
};

} // namespace vorlane::download
