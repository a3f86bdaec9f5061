// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/chunked.h"

#include <cstring>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// Gives the digit's value in either letter case, or -1 so that the size loop stops at the first
// byte that is not a hexadecimal digit.
int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsTokenChar(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    // strchr also finds the string's own terminator, so without the check against '\0' a NUL byte
    // would count as a token character.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// Reads what the extension grammar allows from text[pos], advancing pos.
class ExtensionReader {
public:
    explicit ExtensionReader(std::string_view text) : text_(text) {}

    // Blank text, or no text at all, passes. Past leading blanks each extension must begin with
    // ';'. For example, " ; a=1;b=\"x y\"" passes, while "zz" fails at its first 'z'.
    bool Valid() {
        SkipBlanks();
        while (pos_ < text_.size()) {
            if (text_[pos_] != ';')
                return false;
            ++pos_;
            SkipBlanks();
            if (!Token())
                return false;
            SkipBlanks();
            if (pos_ < text_.size() && text_[pos_] == '=') {
                ++pos_;
                SkipBlanks();
                // A value that begins with a quote is read as a quoted string, and any other value
                // as a token. An '=' with nothing after it fails, because Token needs at least one
                // character.
                if (!(pos_ < text_.size() && text_[pos_] == '"' ? Quoted() : Token()))
                    return false;
                SkipBlanks();
            }
        }
        return true;
    }

private:
    void SkipBlanks() {
        while (pos_ < text_.size() && IsBlank(text_[pos_]))
            ++pos_;
    }
    bool Token() {
        const std::size_t start = pos_;
        while (pos_ < text_.size() && IsTokenChar(text_[pos_]))
            ++pos_;
        return pos_ > start;
    }
    // A quoted string: any byte but controls (a tab is allowed) and DEL,
    // with a backslash taking the next byte as it stands.
    bool Quoted() {
        auto plain = [](char c) {
            const auto b = static_cast<unsigned char>(c);
            return c == '\t' || (b >= 0x20 && b != 0x7F);
        };
        // The loop starts after the opening quote, which pos_ points at on entry.
        for (++pos_; pos_ < text_.size(); ++pos_) {
            const char c = text_[pos_];
            if (c == '"') {
                ++pos_;
                return true;
            }
            // After a backslash the escaped byte is checked as a plain byte too. A backslash at
            // the very end fails.
            if (c == '\\' && ++pos_ == text_.size())
                return false;
            if (!plain(text_[pos_]))
                return false;
        }
        return false; // no closing quote
    }

    std::string_view text_;
    std::size_t pos_ = 0;
};

} // namespace

std::uint64_t ParseChunkSizeLine(std::string_view line) {
    std::uint64_t size = 0;
    std::size_t digits = 0;
    for (; digits < line.size(); ++digits) {
        const int v = HexValue(line[digits]);
        if (v < 0)
            break;
        // Checked before the shift, this keeps the size within 63 bits. "7FFFFFFFFFFFFFFF" passes.
        // For "8000000000000000", after fifteen digits size is 2^59, which is above INT64_MAX >> 4
        // = 2^59 - 1, so the sixteenth digit throws. Leading zeros leave size at 0 and never trip
        // the check.
        if (size > (INT64_MAX >> 4))
            throw EIdMalformedResponse("Chunk size too large");
        size = (size << 4) | static_cast<std::uint64_t>(v);
    }
    // For example, an empty line or one such as ";x" that starts with a non-digit.
    if (digits == 0)
        throw EIdMalformedResponse("Chunk size line without a size");
    // The extension text starts right after the digits, so "1a ; x" yields " ; x".
    if (!ExtensionReader(line.substr(digits)).Valid())
        throw EIdMalformedResponse("Invalid chunk extension");
    return size;
}

bool ChunkedDecoder::TakeLine(const char* data, std::size_t size, std::size_t& used) {
    const std::size_t take = LineReader::Span(data + used, size - used);
    const LineReader::Step step = line_.Take(data + used, take);
    if (step == LineReader::Step::TooLong)
        throw EIdMaxLineLengthExceeded("Max line length exceeded in chunked coding");
    // trailerBytes_ adds up every trailer line, so many short lines, each within the line limit,
    // still reach maxTrailer_.
    if (state_ == State::Trailer && (trailerBytes_ += take) > maxTrailer_)
        throw EIdHeadTooLarge("Chunked trailer too large");
    used += take;
    // used already counts the bytes before this throw, so they are not handed back to the caller.
    if (step == LineReader::Step::BareCr)
        throw EIdMalformedResponse("Bare CR in chunked coding");
    return step == LineReader::Step::Whole;
}

void ChunkedDecoder::EndSizeLine() {
    dataLeft_ = ParseChunkSizeLine(line_.Text());
    line_.Clear();
    // A size of 0 marks the last chunk, and only the trailer follows it.
    state_ = dataLeft_ == 0 ? State::Trailer : State::Data;
}

void ChunkedDecoder::EndTrailerLine() {
    // Trailer fields are read only to stay in step with the connection.
    if (line_.Text().empty())
        state_ = State::Done;
    // The line is cleared so that the next trailer line starts empty.
    line_.Clear();
}

std::size_t ChunkedDecoder::Feed(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size) {
        switch (state_) {
        case State::Data:
        case State::Done:
            // Chunk data and what follows the body are left to the caller. used counts only the
            // coding's own bytes.
            return used;
        case State::SizeLine:
            if (TakeLine(data, size, used))
                EndSizeLine();
            break;
        case State::Trailer:
            if (TakeLine(data, size, used))
                EndTrailerLine();
            break;
        case State::DataCR:
        case State::DataLF: {
            // One byte at a time. DataCR takes CR or LF, but DataLF takes only LF, so CR CR fails.
            const char c = data[used++];
            if (c == '\n')
                state_ = State::SizeLine;
            else if (c == '\r' && state_ == State::DataCR)
                state_ = State::DataLF;
            else
                throw EIdMalformedResponse("Chunk data not followed by a line end");
            break;
        }
        }
    }
    return used;
}

void ChunkedDecoder::TakeData(std::uint64_t n) {
    // n is clamped to dataLeft_ so the count cannot wrap below zero. The state only moves on from
    // Data.
    dataLeft_ -= n < dataLeft_ ? n : dataLeft_;
    if (dataLeft_ == 0 && state_ == State::Data)
        state_ = State::DataCR;
}

} // namespace vorlane::http
