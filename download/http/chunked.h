#pragma once

// The chunked transfer coding as a small state machine. It takes the coding's
// own bytes (size lines and line ends) and stops where chunk data begins; the
// caller takes the data itself, in its blocks, and reports it with TakeData.

#include <cstddef>
#include <cstdint>
#include <string>

#include "download/http/response_head.h"

namespace vorlane::http {

class ChunkedDecoder {
public:
    enum class State {
        SizeLine,    // reading the hexadecimal size
        SizeLineEnd, // after the first blank: the rest of the size line is ignored
        Data,        // DataLeft() bytes of chunk data come next
        DataLineEnd, // the line end after the data
        LastLine,    // the one line read after the chunk of size 0
        Done,
    };

    explicit ChunkedDecoder(std::size_t maxLine = kMaxLineLength) : maxLine_(maxLine) {}

    // Takes coding bytes; stops at chunk data or at the end of the body.
    // Returns how many bytes it took. Throws EIdMaxLineLengthExceeded for an
    // overlong line and EIdException for a size beyond 63 bits.
    std::size_t Feed(const char* data, std::size_t size);
    // The caller took n bytes of chunk data (at most DataLeft()).
    void TakeData(std::uint64_t n);

    State state() const { return state_; }
    bool Done() const { return state_ == State::Done; }
    std::uint64_t DataLeft() const { return dataLeft_; }

private:
    void EndSizeLine();
    void CountLineByte();

    std::size_t maxLine_;
    State state_ = State::SizeLine;
    std::string sizeText_; // at most maxLine_ bytes
    std::size_t lineLength_ = 0;
    std::uint64_t dataLeft_ = 0;
};

} // namespace vorlane::http
