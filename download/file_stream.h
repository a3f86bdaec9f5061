// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The output file of a transfer: created, held under an exclusive lock for as
// long as it is open, so a second opening fails. An existing file is emptied
// only when the first byte of the body goes in: a transfer that brings nothing
// leaves it as it was, and a file that it made is removed again.

#include "download/http/stream.h"
#include "posix/unique_fd.h"

#include <cstdint>
#include <memory>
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

// The file that took the body is no longer at its path (its folder was
// removed or moved, or the file itself): what came went nowhere the user
// can find it.
class EFileVanished : public std::runtime_error {
public:
    explicit EFileVanished(const std::string& path)
        : std::runtime_error("File vanished: \"" + path + "\""), Path(path) {}
    std::string Path;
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
    // opened or locked is left as it was and EFCreateError is raised. Without
    // create, only a file that is there is opened (errno ENOENT otherwise).
    explicit TFileStream(const std::string& path, bool create = true);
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

    // Whether the path still names this file (same device and inode).
    bool StillThere() const;
    // Removes the file when this stream made it and no byte went in, so that
    // a transfer that brought nothing leaves nothing behind.
    void RemoveIfUnused();
    // The bytes in the file are this stream's own: it goes on after them.
    void Continue();
    int Fd() const { return fd_.Get(); }

private:
    // Empties an existing file, once, before the first byte goes in.
    void TakeOver();

    std::string path_;
    posix::UniqueFd fd_;
    std::int64_t position_ = 0;
    bool takenOver_ = false;
    bool created_ = false; // no file was at the path before
};

// The file as browsers keep it: the body goes to NAME.part beside the chosen
// NAME, which takes it by a rename only once it is whole; until then the
// chosen file, if there is one, is locked and left as it is. What the bytes
// of NAME.part are of (the answer's validator, the address asked) is kept in
// extended attributes of its own, so that a later download of the same
// address into the same name can take them up.
class TPartFile {
public:
    explicit TPartFile(const std::string& chosen);
    ~TPartFile();
    TPartFile(const TPartFile&) = delete;
    TPartFile& operator=(const TPartFile&) = delete;

    TFileStream& Stream() { return *part_; }
    const std::string& PartPath() const { return partPath_; }
    std::int64_t Written() const { return part_->Written(); }

    // The bytes that NAME.part holds of an earlier download of address, and
    // the validator to ask for the rest with; 0 when there are none to take up.
    std::int64_t KeptFor(const std::string& address, std::string& validator);
    // What the bytes that come are of; an empty validator: nothing to take up.
    void Note(const std::string& validator, const std::string& address);
    // The body is whole: NAME.part becomes NAME. Throws EFileVanished when
    // NAME.part is no longer at its path, EWriteError when the rename fails.
    void Finish();

private:
    std::string chosen_, partPath_;
    std::unique_ptr<TFileStream> chosenLock_; // the chosen file, when one is there
    std::unique_ptr<TFileStream> part_;
    bool finished_ = false;
};

} // namespace vorlane::download
