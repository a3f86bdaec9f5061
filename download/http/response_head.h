// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Reading a response's status line and headers, fed bytes as they arrive.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "download/http/line_reader.h"

namespace vorlane::http {

constexpr std::size_t kMaxLineLength = 16384;
constexpr std::size_t kMaxHeadBytes = 1 << 20; // all status and header lines of one response

class HeaderList {
public:
    void Add(std::string name, std::string value);
    // Appends a continuation line to the last header.
    void Continue(std::string_view text);
    // First value of the header, names compared without regard to case.
    std::optional<std::string> Find(std::string_view name) const;
    std::vector<std::string> FindAll(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& Items() const { return items_; }

private:
    std::vector<std::pair<std::string, std::string>> items_;
};

// The second blank-separated word of the status line as a decimal number,
// or -1 when it is not one. Words may be more than one blank apart.
int StatusCode(std::string_view statusLine);

// Whether line is a status line: a protocol name in capitals, "/", a digit,
// ".", a digit, one or more blanks, a three-digit code, then the end or a
// blank and the reason. With whole false, line is the start of one that is
// still coming, and the answer is whether it can still become one.
bool IsStatusLine(std::string_view line, bool whole);

struct ResponseHead {
    std::string statusLine;
    int code = -1;
    HeaderList headers;
    bool truncated = false; // the server closed the connection before the empty line

    // A status from 300 to 399 other than 304, or a non-empty "Location".
    bool IsRedirect() const;
    // The connection ends with this response: "Connection" or
    // "Proxy-Connection" lists "close", or the version is below HTTP/1.1 and
    // neither lists "keep-alive" (RFC 9112, section 9.3).
    bool WantsClose() const;
    // An interim 1xx response other than 101: skipped before the final one.
    bool IsInterim() const;
    // Both "Transfer-Encoding" and "Content-Length": the first wins, and the
    // connection is not trusted for another request.
    bool BothFramings() const;
};

class ResponseHeadParser {
public:
    enum class State { StatusLine, Headers, Done };

    explicit ResponseHeadParser(std::size_t maxLine = kMaxLineLength,
                                std::size_t maxHead = kMaxHeadBytes)
        : maxHead_(maxHead), line_(maxLine) {}

    // Takes bytes up to the end of the head and returns how many it took.
    // Interim heads (1xx other than 101) are dropped and the next one read in
    // their place; empty lines before a status line are skipped. Throws
    // EIdMaxLineLengthExceeded for a line that is too long, EIdHeadTooLarge
    // for a head that is, EIdMalformedResponse for a CR that does not end a
    // line, and EIdNotHttpResponse as soon as the first line cannot be a
    // status line.
    std::size_t Feed(const char* data, std::size_t size);
    // The server closed the connection. With the status line read, the head
    // is done with the headers so far; before it, EIdSocketError, or
    // EIdNotHttpResponse for a start that cannot be one.
    void FeedEnd();

    State state() const { return state_; }
    bool Done() const { return state_ == State::Done; }
    const ResponseHead& Head() const { return head_; }
    ResponseHead& Head() { return head_; }

private:
    void TakeLine(std::string_view line);

    std::size_t maxHead_;
    std::size_t headBytes_ = 0;
    State state_ = State::StatusLine;
    LineReader line_;
    ResponseHead head_;
};

// How a body is delimited.
enum class BodyFraming { None, Length, Chunked, UntilClose };

struct Framing {
    BodyFraming kind = BodyFraming::None;
    std::int64_t length = 0; // for Length
};

// Framing of a body that the client reads (never for HEAD). None for 1xx,
// 204 and 304. A "Transfer-Encoding" decides first: chunked when it lists
// "chunked" alone; any other list throws EIdUnsupportedTransferCoding. Then a
// positive Content-Length, up to the largest 63-bit value; until close when
// it is missing; else none. Throws EIdMalformedResponse for Content-Length
// values that differ, and for one that is not digits alone or does not fit.
Framing ChooseFraming(const ResponseHead& head);

} // namespace vorlane::http
