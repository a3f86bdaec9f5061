// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Taking up a body that broke off where it stopped: what a response allows
// (RFC 9110, sections 13.1.5 and 14), the request lines that ask for the
// rest, and what the answer means. Fed heads, no socket.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "download/http/response_head.h"

namespace vorlane::http {

// The waits before each try, in milliseconds; their count is the number of tries.
inline constexpr int kResumeWaitsMs[] = {1000, 2000, 4000, 8000, 16000};

// What a response carried for taking its body up again.
struct ResumePoint {
    bool acceptsRanges = false; // "Accept-Ranges" lists "bytes"
    std::string validator;      // for "If-Range": a strong ETag, else Last-Modified; may be empty

    bool Usable() const { return acceptsRanges && !validator.empty(); }
};

ResumePoint ResumePointOf(const ResponseHead& head);

// The header lines, CR LF ended, that ask for the body from byte offset on.
std::string RangeLines(const ResumePoint& point, std::int64_t offset);

// How the answer to such a request goes on.
enum class ResumeAnswer {
    Append,    // 206 whose range begins at the offset: its body follows the bytes kept
    StartOver, // 200 (the body changed), or a 206 of another range: the body from byte 0
    Refused,   // any other status
};

ResumeAnswer ClassifyResume(const ResponseHead& head, std::int64_t offset);

// A break that another try may mend: the connection cut, reset, closed early
// or silent past the limit, or a server that could not be reached for a try.
bool MayResumeAfter(const std::exception_ptr& failure);

} // namespace vorlane::http
