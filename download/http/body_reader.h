// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading one response body off a connection in the way its head frames
// it: a length, the chunked coding, or until the server closes.

#include <cstddef>
#include <cstdint>

#include "download/http/body_route.h"
#include "download/http/byte_stream.h"
#include "download/http/pipe.h"
#include "download/http/response_head.h"

namespace vorlane::http {

class BodyReader {
public:
    BodyReader(ByteStream& conn, const Waits& waits, std::size_t maxLine)
        : conn_(conn), waits_(waits), maxLine_(maxLine) {}

    // Hands the body to sink in blocks. Throws EIdClosedBeforeEnd when the
    // server closes the connection first. A sink with a target takes its
    // blocks through pipe, when there is one.
    void Read(const Framing& framing, const BlockSink& sink, Pipe* pipe = nullptr);

private:
    // Takes up to size bytes, in blocks, from the buffer and then the socket;
    // a block that waits kFlushInterval goes on unfinished. Returns false when
    // the server closed the connection first.
    bool ReadCounted(std::uint64_t size, BodyRoute& route);
    void ReadUntilClose(BodyRoute& route);
    // False when the server closed the connection before the last chunk.
    bool ReadChunked(BodyRoute& route);

    ByteStream& conn_;
    const Waits& waits_;
    std::size_t maxLine_;
};

} // namespace vorlane::http
