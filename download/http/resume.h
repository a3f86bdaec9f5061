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
    std::int64_t total = -1;    // the whole body's length, when the answer gave it

    bool Usable() const { return acceptsRanges && !validator.empty(); }
};

// The total is a 200's Content-Length, or the complete length of a 206's
// Content-Range.
ResumePoint ResumePointOf(const ResponseHead& head);

// The header lines, CR LF ended, that ask for the body from byte offset on.
std::string RangeLines(const ResumePoint& point, std::int64_t offset);

// How the answer to such a request goes on.
enum class ResumeAnswer {
    Append,    // a 206 of the same body from the offset on: it follows the bytes kept
    StartOver, // 200 (the body changed), or a 206 that does not join: the body from byte 0
    Refused,   // any other status
};

// A 206 joins the bytes kept only when it is of the same body (RFC 9110,
// sections 13.1.5 and 15.3.7): its strong validator is the one asked with,
// its range starts at the offset and lies within the known total, and its
// Content-Length is that range's.
ResumeAnswer ClassifyResume(const ResponseHead& head, const ResumePoint& asked,
                            std::int64_t offset);

// A break that another try may mend: the connection cut, reset, closed early
// or silent past the limit, or a server that could not be reached for a try.
bool MayResumeAfter(const std::exception_ptr& failure);

} // namespace vorlane::http
