#include "download/http/chunked.h"

#include "download/http/id_http.h"

namespace vorlane::http {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

} // namespace

void ChunkedDecoder::CountLineByte() {
    // One byte more is allowed for a CR before the LF.
    if (++lineLength_ > maxLine_ + 1)
        throw EIdMaxLineLengthExceeded("Max line length exceeded in chunk line");
}

void ChunkedDecoder::EndSizeLine() {
    if (!sizeText_.empty() && sizeText_.back() == '\r')
        sizeText_.pop_back();
    // A size that is not a hexadecimal number counts as 0.
    std::uint64_t size = 0;
    bool number = !sizeText_.empty();
    for (char c : sizeText_) {
        int v = HexValue(c);
        if (v < 0) {
            number = false;
            break;
        }
        if (size > (INT64_MAX >> 4))
            throw EIdException("Chunk size too large");
        size = (size << 4) | static_cast<std::uint64_t>(v);
    }
    if (!number)
        size = 0;
    sizeText_.clear();
    lineLength_ = 0;
    dataLeft_ = size;
    state_ = size == 0 ? State::LastLine : State::Data;
}

std::size_t ChunkedDecoder::Feed(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size) {
        char c = data[used];
        switch (state_) {
        case State::Data:
        case State::Done:
            return used;
        case State::SizeLine:
        case State::SizeLineEnd:
            ++used;
            if (c == '\n') {
                EndSizeLine();
                break;
            }
            CountLineByte();
            if (state_ == State::SizeLine) {
                if (c == ' ')
                    state_ = State::SizeLineEnd;
                else
                    sizeText_ += c;
            }
            break;
        case State::DataLineEnd:
        case State::LastLine:
            ++used;
            if (c == '\n') {
                lineLength_ = 0;
                state_ = state_ == State::LastLine ? State::Done : State::SizeLine;
                break;
            }
            CountLineByte();
            break;
        }
    }
    return used;
}

void ChunkedDecoder::TakeData(std::uint64_t n) {
    dataLeft_ -= n < dataLeft_ ? n : dataLeft_;
    if (dataLeft_ == 0 && state_ == State::Data)
        state_ = State::DataLineEnd;
}

} // namespace vorlane::http
