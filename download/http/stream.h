// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The target of a body: the client writes into it block by block.

#include <cstddef>
#include <cstdint>

namespace vorlane::http {

// Where Get writes a body.
class TStream {
public:
    virtual ~TStream() = default;
    virtual void Write(const char* data, std::size_t size) = 0;
    virtual std::int64_t Position() const = 0;
    virtual void SetPosition(std::int64_t position) = 0;
    // Cut (or extend) the stream to size bytes.
    virtual void SetSize(std::int64_t size) = 0;

    // A stream over a file can take bytes that wait in a pipe without a copy
    // through user space (splice(2)); the client then moves bodies that way.
    virtual bool AcceptsPipe() const { return false; }
    // Moves size bytes from the pipe into the stream at its position and
    // returns how many it moved. Fewer than size means the kernel refuses
    // this way for the stream (its file system, for one); the rest is still
    // in the pipe and the caller writes it with Write.
    virtual std::size_t WriteFromPipe(int /*pipe*/, std::size_t /*size*/) { return 0; }
};

} // namespace vorlane::http
