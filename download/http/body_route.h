// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The way a body's bytes take from the socket to their stream: through the
// connection's buffer, or, for a stream over a file, through a kernel pipe
// with no copy in user space.

#include <chrono>
#include <cstddef>
#include <functional>

#include "download/http/byte_stream.h"
#include "download/http/pipe.h"
#include "download/http/stream.h"

namespace vorlane::http {

// Bodies go on in blocks of at most this many bytes.
inline constexpr std::size_t kBlockSize = 32768;
// Blocks laid end to end from the start of the buffer never run past its end.
static_assert(ByteStream::kBufferSize % kBlockSize == 0);
// An unfinished block goes on once it has waited this long, so that a slow
// link shows its progress and its bytes are in the stream; a fast link fills
// its blocks well before and writes no more often than before.
inline constexpr std::chrono::milliseconds kFlushInterval{1000};

// Where the blocks of a body go. report is false only for the last, short
// block of a body that lasts until the server closes the connection.
struct BlockSink {
    // A whole block from the buffer.
    std::function<void(const char* data, std::size_t size, bool report)> block;
    // A whole block that the route has already put into target.
    std::function<void(std::size_t size, bool report)> moved;
    // The stream that takes blocks straight from the pipe, or none.
    TStream* target = nullptr;
};

// Takes a body's bytes from the connection and hands them on a whole block
// at a time: through the buffer, or, for a stream over a file, from the
// socket through the pipe into the stream with no copy in user space. When
// the kernel refuses the pipe's way, or the pipe runs out of slots for small
// pieces, what it holds goes to the buffer and the copying path goes on.
class BodyRoute {
public:
    BodyRoute(ByteStream& conn, Pipe* pipe, const BlockSink& sink, const Waits& waits)
        : conn_(conn), pipe_(sink.target ? pipe : nullptr), sink_(sink), waits_(waits) {}

    bool Spliced() const { return pipe_ != nullptr; }
    // Bytes taken and not yet handed on.
    std::size_t Ready() const;
    std::size_t Room() const;
    // An empty buffer starts over at its front; a block then always fits and
    // no byte is moved.
    void MakeRoom(std::size_t need);
    enum class Filled { Got, Woken, Closed };
    // Takes up to max more bytes. While an unfinished block waits, the wait
    // ends when it is due to go on (Woken). A failure of the connection or
    // of the idle callback hands on what waits before it leaves.
    Filled Fill(std::size_t max);
    // Bytes are waiting and the last hand-on was kFlushInterval ago.
    bool FlushDue() const;
    // Hands on what waits, as one block, and returns its size. Used at a
    // break too: whatever came goes into the stream. Nothing once the
    // stream itself has failed.
    std::size_t HandRest(bool report);
    // What came with an earlier read, which is always in the buffer.
    void HandBuffered(std::size_t size, bool report);
    void Hand(std::size_t size, bool report) { Hand(size, 1, report); }
    // count blocks of size bytes each, in order. Through the pipe they go
    // into the stream in one move, and are reported one by one once there.
    void Hand(std::size_t size, std::size_t count, bool report);

private:
    // Moves what the pipe holds into the buffer and leaves the pipe's way.
    void Spill();

    Filled Take(std::size_t max);
    // Marks the route once a hand-on to the stream has failed.
    template <typename F> void Guarded(F hand);

    ByteStream& conn_;
    Pipe* pipe_;
    const BlockSink& sink_;
    const Waits& waits_;
    std::chrono::steady_clock::time_point lastHand_ = std::chrono::steady_clock::now();
    bool streamFailed_ = false;
};

} // namespace vorlane::http
