// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/body_route.h"

#include <algorithm>
#include <cstdint>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// What of a body may wait in the pipe: it always fits the empty buffer, for
// the copying path to take over.
constexpr std::size_t kPipeFill = ByteStream::kBufferSize;

} // namespace

std::size_t BodyRoute::Ready() const {
    return pipe_ ? pipe_->held : conn_.Buffered();
}

std::size_t BodyRoute::Room() const {
    return pipe_ ? kPipeFill - pipe_->held : conn_.FreeSpace();
}

void BodyRoute::MakeRoom(std::size_t need) {
    if (!pipe_ &&
        (conn_.Buffered() == 0 || conn_.FreeSpace() < need - std::min(need, conn_.Buffered())))
        conn_.Compact();
}

BodyRoute::Filled BodyRoute::Fill(std::size_t max) {
    try {
        return Take(max);
    } catch (...) {
        // A reset, a stall or a cancel: what came is kept all the same.
        try {
            HandRest(true);
        } catch (...) {
            // The break is what the caller learns.
        }
        throw;
    }
}

BodyRoute::Filled BodyRoute::Take(std::size_t max) {
    Waits waits = waits_;
    if (Ready() > 0)
        waits.wakeAt = lastHand_ + kFlushInterval;
    if (!pipe_) {
        const std::size_t n = conn_.Receive(max, waits);
        return n == ByteStream::kWoken ? Filled::Woken : n > 0 ? Filled::Got : Filled::Closed;
    }
    const std::size_t n = conn_.SpliceInto(pipe_->WriteEnd(), max, waits);
    if (n == ByteStream::kWoken)
        return Filled::Woken;
    if (n == ByteStream::kUseBuffer) {
        Spill();
        return Filled::Got;
    }
    pipe_->held += n;
    return n > 0 ? Filled::Got : Filled::Closed;
}

bool BodyRoute::FlushDue() const {
    return Ready() > 0 && std::chrono::steady_clock::now() - lastHand_ >= kFlushInterval;
}

std::size_t BodyRoute::HandRest(bool report) {
    const std::size_t rest = Ready();
    if (rest == 0 || streamFailed_)
        return 0;
    Hand(rest, report);
    return rest;
}

template <typename F> void BodyRoute::Guarded(F hand) {
    try {
        hand();
    } catch (...) {
        streamFailed_ = true;
        throw;
    }
    lastHand_ = std::chrono::steady_clock::now();
}

void BodyRoute::HandBuffered(std::size_t size, bool report) {
    Guarded([&] { sink_.block(conn_.Data(), size, report); });
    conn_.Consume(size);
}

void BodyRoute::Hand(std::size_t size, std::size_t count, bool report) {
    if (!pipe_) {
        for (std::size_t i = 0; i < count; ++i)
            HandBuffered(size, report);
        return;
    }
    const std::size_t total = size * count;
    const std::int64_t start = sink_.target->Position();
    Guarded([&] {
        try {
            const std::size_t moved = sink_.target->WriteFromPipe(pipe_->ReadEnd(), total);
            pipe_->held -= moved;
            if (moved < total) {
                Spill();
                sink_.target->Write(conn_.Data(), total - moved);
                conn_.Consume(total - moved);
            }
        } catch (...) {
            // The blocks that went in whole before a failure (a full disk)
            // still count, as on the copying path.
            const auto whole = static_cast<std::size_t>((sink_.target->Position() - start) /
                                                        static_cast<std::int64_t>(size));
            for (std::size_t i = 0; i < std::min(whole, count); ++i)
                sink_.moved(size, report);
            throw;
        }
    });
    for (std::size_t i = 0; i < count; ++i)
        sink_.moved(size, report);
}

void BodyRoute::Spill() {
    // The buffer is empty while the pipe is in use.
    conn_.Compact();
    const std::size_t held = pipe_->held;
    if (conn_.ReadFrom(pipe_->ReadEnd(), held) != held)
        throw EIdPipeError("the pipe lost bytes of the body");
    pipe_->held = 0;
    pipe_ = nullptr;
}

} // namespace vorlane::http
