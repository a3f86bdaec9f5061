// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/resume.h"

#include <charconv>

#include "download/http/ascii.h"
#include "download/http/errors.h"

namespace vorlane::http {

namespace {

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

// The first byte of "Content-Range: bytes first-last/length".
std::optional<std::int64_t> RangeStart(std::string_view value) {
    value = Trim(value);
    constexpr std::string_view kUnit = "bytes ";
    if (value.size() < kUnit.size() || !SameText(value.substr(0, kUnit.size()), kUnit))
        return std::nullopt;
    value = Trim(value.substr(kUnit.size()));
    std::int64_t first = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), first);
    if (error != std::errc() || end == value.data() || end == value.data() + value.size() ||
        *end != '-')
        return std::nullopt;
    return first;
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
    return point;
}

std::string RangeLines(const ResumePoint& point, std::int64_t offset) {
    return "Range: bytes=" + std::to_string(offset) + "-\r\nIf-Range: " + point.validator + "\r\n";
}

ResumeAnswer ClassifyResume(const ResponseHead& head, std::int64_t offset) {
    if (head.code == 200)
        return ResumeAnswer::StartOver;
    if (head.code != 206)
        return ResumeAnswer::Refused;
    const std::optional<std::int64_t> start =
        RangeStart(head.headers.Find("Content-Range").value_or(""));
    return start && *start == offset ? ResumeAnswer::Append : ResumeAnswer::StartOver;
}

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
