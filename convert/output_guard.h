// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Checks made before an encoder starts, so that no conversion destroys a
// file that it or another conversion is reading or writing: paths are
// compared as files (device and inode), whatever their spelling or links.

#include <string>
#include <sys/types.h>
#include <vector>

#include "posix/unique_fd.h"

namespace vorlane::convert {

// A path as a file: the file's own device and inode when it exists, else its
// folder's with its name, so that two spellings of a file still to be
// written compare equal too.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    std::string name; // empty for an existing file
    bool known = false;
    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

FileIdentity IdentityOf(const std::string& path);
// Both known and the same file.
bool SameFile(const std::string& a, const std::string& b);

// A conversion that has not ended, as its paths were given.
struct RunningPaths {
    std::string source, output;
};

// Why output must not be written for source while running run: the error
// box's text, or empty when nothing stands in the way.
std::string OutputConflict(const std::string& source, const std::string& output,
                           const std::vector<RunningPaths>& running);

// Opens source and holds a shared lock on it, which the encoder inherits: a
// download (exclusive lock) then refuses the file. Invalid when the source
// cannot be opened (the encoder says why). Throws EEncoderError when a
// writer holds it.
posix::UniqueFd LockSource(const std::string& source);

} // namespace vorlane::convert
