// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// One line of a response head or of the chunked coding, fed bytes as they
// arrive. A line ends at LF; a CR just before it belongs to the line end, and
// a CR anywhere else is refused, since some readers would end the line there
// and others would not.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::http {

class LineReader {
public:
    enum class Step {
        Open,    // no LF yet: the line goes on with the next bytes
        Whole,   // Text() is the line without its line end
        TooLong, // more than the limit, its line end aside
        BareCr,  // a CR that does not end the line
    };

    explicit LineReader(std::size_t maxLine) : maxLine_(maxLine) {}

    // How many of the size bytes at data the current line takes: up to its
    // LF included, or all of them.
    static std::size_t Span(const char* data, std::size_t size);
    // Takes n bytes, a Span. Nothing of a line that is too long is kept.
    Step Take(const char* data, std::size_t n);

    // The line so far: whole, or still open (perhaps ending with a CR).
    std::string_view Text() const { return line_; }
    void Clear() { line_.clear(); }

private:
    std::size_t maxLine_;
    std::string line_; // at most maxLine_ + 1 bytes
};

} // namespace vorlane::http
