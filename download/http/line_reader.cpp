// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/line_reader.h"

#include <cstring>

namespace vorlane::http {

// Span ends just past the first LF, so each Take sees at most one line end: for "ab\ncd" with size
// 5 it returns 3.
std::size_t LineReader::Span(const char* data, std::size_t size) {
    const void* lf = size == 0 ? nullptr : std::memchr(data, '\n', size);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1 : size;
}

LineReader::Step LineReader::Take(const char* data, std::size_t n) {
    const bool ends = n > 0 && data[n - 1] == '\n';
    const std::size_t text = n - (ends ? 1 : 0);
    // One byte more is allowed for a CR before the LF.
    if (line_.size() + text > maxLine_ + 1)
        return Step::TooLong;
    line_.append(data, text);
    if (!ends)
        return Step::Open;
    if (!line_.empty() && line_.back() == '\r')
        line_.pop_back();
    // Checked again once the CR is dropped: with a limit of 4, "abcd\r\n" is Whole but "abcde\n"
    // is TooLong.
    if (line_.size() > maxLine_)
        return Step::TooLong;
    if (line_.find('\r') != std::string::npos)
        return Step::BareCr;
    return Step::Whole;
}

} // namespace vorlane::http
