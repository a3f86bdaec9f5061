// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/resume.h"

#include <charconv>

#include "download/http/ascii.h"
#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// Splits the value at commas, trims each item and compares it with "bytes" regardless of case, so
// "none, Bytes" is found at its second item; an empty value, or a last item with no comma after
// it, ends the loop with false.
bool ListsBytes(std::string_view list) {
    while (!list.empty()) {
        const std::size_t comma = list.find(',');
        if (SameText(Trim(list.substr(0, comma)), "bytes"))
            return true;
        if (comma == std::string_view::npos)
            break;
        list.remove_prefix(comma + 1);
    }
    return false;
}

// Digits alone, fitting 63 bits.
std::optional<std::int64_t> Number(std::string_view text) {
    std::int64_t value = 0;
    // from_chars would take a leading minus sign, so the first byte must be a digit: "-5", " 5"
    // and an empty text all give nothing.
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "Content-Range: bytes first-last/complete", complete -1 for "*".
struct ContentRange {
    std::int64_t first = 0, last = 0, complete = -1;
};

// Parses "bytes 0-499/1000" as first 0, last 499, complete 1000. The unit matches regardless of
// case, but the numbers take no blanks around the dash or slash. A last below its first, or a
// complete length not past last, gives nothing: "0-999/1000" passes and "0-1000/1000" fails. A "*"
// skips that check.
std::optional<ContentRange> RangeOf(std::string_view value) {
    value = Trim(value);
    constexpr std::string_view kUnit = "bytes ";
    if (value.size() < kUnit.size() || !SameText(value.substr(0, kUnit.size()), kUnit))
        return std::nullopt;
    value = Trim(value.substr(kUnit.size()));
    const std::size_t dash = value.find('-'), slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = Number(value.substr(0, dash));
    const auto last = Number(value.substr(dash + 1, slash - dash - 1));
    const std::string_view complete = value.substr(slash + 1);
    const auto total = complete == "*" ? std::optional<std::int64_t>(-1) : Number(complete);
    if (!first || !last || !total || *last < *first || (*total >= 0 && *total <= *last))
        return std::nullopt;
    return ContentRange{*first, *last, *total};
}

// The length that frames the body, when it is one number that the client reads.
std::optional<std::int64_t> FramedLength(const ResponseHead& head) {
    // Framing that ChooseFraming cannot accept throws and gives nothing here. A chunked or
    // until-close body also gives nothing, since the head does not tell its length. A body framed
    // as none counts as 0 bytes.
    try {
        const Framing framing = ChooseFraming(head);
        if (framing.kind == BodyFraming::Length)
            return framing.length;
        if (framing.kind == BodyFraming::None)
            return 0;
    } catch (const EIdException&) {
    }
    return std::nullopt;
}

template <class E> bool Is(const std::exception& e) {
    return dynamic_cast<const E*>(&e) != nullptr;
}

} // namespace

ResumePoint ResumePointOf(const ResponseHead& head) {
    ResumePoint point;
    for (const std::string& value : head.headers.FindAll("Accept-Ranges"))
        point.acceptsRanges = point.acceptsRanges || ListsBytes(value);
    // A weak tag cannot stand in If-Range (RFC 9110, section 13.1.5).
    const std::string etag(Trim(head.headers.Find("ETag").value_or("")));
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"')
        point.validator = etag;
    else
        point.validator = Trim(head.headers.Find("Last-Modified").value_or(""));
    // For a 206 the total is the Content-Range's complete length; it stays -1 for "*" or a header
    // that does not parse. Otherwise it is the framed length, and stays -1 for a chunked or
    // until-close body.
    if (head.code == 206) {
        if (const auto range = RangeOf(head.headers.Find("Content-Range").value_or("")))
            point.total = range->complete;
    } else if (const auto length = FramedLength(head)) {
        point.total = *length;
    }
    return point;
}

std::string RangeLines(const ResumePoint& point, std::int64_t offset) {
    // For offset 1000 and a validator "a1", quotes included, the lines are Range: bytes=1000- and
    // If-Range: "a1", each ended by CR LF. The range is open, running to the body's end.
    return "Range: bytes=" + std::to_string(offset) + "-\r\nIf-Range: " + point.validator + "\r\n";
}

ResumeAnswer ClassifyResume(const ResponseHead& head, const ResumePoint& asked,
                            std::int64_t offset) {
    if (head.code == 200)
        return ResumeAnswer::StartOver;
    if (head.code != 206)
        return ResumeAnswer::Refused;
    // A server that ignored If-Range may send a range of another body.
    if (asked.validator.empty() || ResumePointOf(head).validator != asked.validator)
        return ResumeAnswer::StartOver;
    // Asked with total 1000 and offset 400, "bytes 400-999/1000" with Content-Length 600 joins. A
    // complete of 1100, or a last of 1000, starts over. The check on last also holds when the
    // complete is "*".
    const std::optional<ContentRange> range =
        RangeOf(head.headers.Find("Content-Range").value_or(""));
    if (!range || range->first != offset ||
        (asked.total >= 0 && range->complete >= 0 && range->complete != asked.total) ||
        (asked.total >= 0 && range->last >= asked.total))
        return ResumeAnswer::StartOver;
    const std::optional<std::int64_t> length = FramedLength(head);
    if (!length || *length != range->last - range->first + 1)
        return ResumeAnswer::StartOver;
    return ResumeAnswer::Append;
}

// Rethrows to sort the failure by type. A protocol failure may be tried again only for 5xx, so a
// 503 may and a 404 may not; a failure not derived from std::exception gives false.
bool MayResumeAfter(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const EIdHTTPProtocolException& e) {
        return e.ErrorCode >= 500; // a busy or failing server may answer the next try
    } catch (const std::exception& e) {
        return Is<EIdClosedBeforeEnd>(e) || Is<EIdSocketError>(e) || Is<EIdReadTimeout>(e) ||
               Is<EIdConnectTimeout>(e) || Is<EIdTlsHandshakeFailed>(e);
    } catch (...) {
        return false;
    }
}

} // namespace vorlane::http
