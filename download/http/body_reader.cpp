// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/body_reader.h"

#include <algorithm>
#include <string>

#include "download/http/chunked.h"
#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// While a chunk's data goes through the pipe, its size line is read in small
// pieces, so that most of the data stays on the socket for the pipe.
constexpr std::size_t kLineRead = 1024;

} // namespace

void BodyReader::Read(const Framing& framing, const BlockSink& sink, Pipe* pipe) {
    std::int64_t taken = 0;
    const BlockSink counted{[&](const char* data, std::size_t size, bool report) {
                                sink.block(data, size, report);
                                taken += static_cast<std::int64_t>(size);
                            },
                            [&](std::size_t size, bool report) {
                                sink.moved(size, report);
                                taken += static_cast<std::int64_t>(size);
                            },
                            sink.target};
    BodyRoute route(conn_, pipe, counted, waits_);
    switch (framing.kind) {
    case BodyFraming::None:
        return;
    case BodyFraming::Length:
        if (!ReadCounted(static_cast<std::uint64_t>(framing.length), route))
            throw EIdClosedBeforeEnd(taken, framing.length);
        return;
    case BodyFraming::Chunked:
        if (!ReadChunked(route))
            throw EIdClosedBeforeEnd(taken, -1);
        return;
    case BodyFraming::UntilClose:
        ReadUntilClose(route);
        // Over TLS only the server's close_notify tells its end from a cut.
        if (conn_.ClosedWithoutNotify())
            throw EIdClosedBeforeEnd(taken, -1,
                                     "Connection closed without TLS close_notify, after " +
                                         std::to_string(taken) + " bytes of the body");
        return;
    }
}

bool BodyReader::ReadCounted(std::uint64_t size, BodyRoute& route) {
    // First what came with the previous read, as one block.
    std::size_t first = static_cast<std::size_t>(std::min<std::uint64_t>(conn_.Buffered(), size));
    if (first > 0) {
        route.HandBuffered(first, true);
        size -= first;
    }
    while (size > 0) {
        std::size_t need = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size));
        route.MakeRoom(need);
        // Take whatever of this body the socket holds, up to the room there is.
        while (route.Ready() < need) {
            const BodyRoute::Filled filled = route.Fill(static_cast<std::size_t>(
                std::min<std::uint64_t>(route.Room(), size - route.Ready())));
            if (filled == BodyRoute::Filled::Closed) {
                route.HandRest(true); // an unfinished block is kept
                return false;
            }
            if (route.Ready() < need && route.FlushDue()) {
                size -= route.HandRest(true);
                need = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockSize, size));
                route.MakeRoom(need);
            }
        }
        // Every whole block that waits in the pipe goes on at once.
        const std::size_t blocks =
            route.Spliced() ? std::max<std::size_t>(route.Ready() / need, 1) : 1;
        route.Hand(need, blocks, true);
        size -= need * blocks;
    }
    return true;
}

void BodyReader::ReadUntilClose(BodyRoute& route) {
    if (std::size_t first = conn_.Buffered(); first > 0)
        route.HandBuffered(first, true);
    for (;;) {
        if (route.Ready() >= kBlockSize)
            route.Hand(kBlockSize, route.Spliced() ? route.Ready() / kBlockSize : 1, true);
        while (route.Ready() >= kBlockSize)
            route.Hand(kBlockSize, true);
        route.MakeRoom(kBlockSize);
        const BodyRoute::Filled filled = route.Fill(route.Room());
        if (filled == BodyRoute::Filled::Closed) {
            route.HandRest(false);
            return;
        }
        if (route.Ready() < kBlockSize && route.FlushDue())
            route.HandRest(true);
    }
}

bool BodyReader::ReadChunked(BodyRoute& route) {
    ChunkedDecoder decoder(maxLine_);
    for (;;) {
        while (!decoder.Done() && decoder.state() != ChunkedDecoder::State::Data) {
            if (conn_.Buffered() == 0) {
                conn_.Compact();
                if (conn_.Receive(route.Spliced() ? kLineRead : kBlockSize, waits_) == 0)
                    return false;
            }
            conn_.Consume(decoder.Feed(conn_.Data(), conn_.Buffered()));
        }
        if (decoder.Done())
            return true;
        std::uint64_t size = decoder.DataLeft();
        if (!ReadCounted(size, route))
            return false;
        decoder.TakeData(size);
    }
}

} // namespace vorlane::http
