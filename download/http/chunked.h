// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The chunked transfer coding as a small state machine. It takes the coding's
// own bytes (size lines, line ends, trailer lines) and stops where chunk data
// begins; the caller takes the data itself, in its blocks, and reports it
// with TakeData.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "download/http/line_reader.h"
#include "download/http/response_head.h"

namespace vorlane::http {

class ChunkedDecoder {
public:
    enum class State {
        SizeLine, // hexadecimal size, optional blanks and ";" extensions, line end
        Data,     // DataLeft() bytes of chunk data come next
        DataCR,   // the line end after the data: CR LF or a lone LF
        DataLF,   // its LF, after the CR
        Trailer,  // trailer lines after the last chunk, dropped, up to the empty line
        Done,
    };

    explicit ChunkedDecoder(std::size_t maxLine = kMaxLineLength,
                            std::size_t maxTrailer = kMaxHeadBytes)
        : line_(maxLine), maxTrailer_(maxTrailer) {}

    // Takes coding bytes; stops at chunk data or at the end of the body.
    // Returns how many bytes it took. Throws EIdMaxLineLengthExceeded for an
    // overlong line, EIdHeadTooLarge for an overlong trailer, and
    // EIdMalformedResponse for a size line without a size, a size beyond 63
    // bits, a bad extension, a bare CR, or data not followed by its line end.
    std::size_t Feed(const char* data, std::size_t size);
    // The caller took n bytes of chunk data (at most DataLeft()).
    void TakeData(std::uint64_t n);

    State state() const { return state_; }
    bool Done() const { return state_ == State::Done; }
    std::uint64_t DataLeft() const { return dataLeft_; }

private:
    // Appends to the current line up to its LF; true once the line is whole.
    bool TakeLine(const char* data, std::size_t size, std::size_t& used);
    void EndSizeLine();
    void EndTrailerLine();

    LineReader line_;
    std::size_t maxTrailer_;
    State state_ = State::SizeLine;
    std::size_t trailerBytes_ = 0;
    std::uint64_t dataLeft_ = 0;
};

// The size of a chunk size line (without its line end): hexadecimal digits,
// then optional blanks and extensions (";" name ["=" token or quoted text]).
// Throws EIdMalformedResponse when the line is not one.
std::uint64_t ParseChunkSizeLine(std::string_view line);

} // namespace vorlane::http
