// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/response_head.h"

#include "download/http/ascii.h"

#include <algorithm>
#include <charconv>

#include "download/http/errors.h"

namespace vorlane::http {

namespace {

// A decimal number with an optional sign, nothing else; none for one that
// does not fit 64 bits, so that it is never taken for the largest that does.
// Digits only (RFC 9110, section 8.6): no sign, no blank, no NUL, and a
// value that fits.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
    if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (end != s.data() + s.size() || ec != std::errc())
        return std::nullopt;
    return value;
}

// Calls take with each non-empty item of a comma-separated list, trimmed.
template <typename Take> void ForEachListItem(std::string_view list, Take take) {
    while (!list.empty()) {
        const std::size_t comma = std::min(list.find(','), list.size());
        if (std::string_view item = Trim(list.substr(0, comma)); !item.empty())
            take(item);
        list.remove_prefix(std::min(comma + 1, list.size()));
    }
}

// Enough of a status line to hold its version and code, with blanks to spare.
constexpr std::size_t kStatusLineStart = 64;

// A line still open may end with the CR of its line end.
std::string_view WithoutCr(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

} // namespace

void HeaderList::Add(std::string name, std::string value) {
    items_.emplace_back(std::move(name), std::move(value));
}

void HeaderList::Continue(std::string_view text) {
    if (items_.empty())
        return;
    std::string& value = items_.back().second;
    std::string_view more = Trim(text);
    if (more.empty())
        return;
    if (!value.empty())
        value += ' ';
    value += more;
}

std::optional<std::string> HeaderList::Find(std::string_view name) const {
    for (const auto& [n, v] : items_)
        if (SameText(n, name))
            return v;
    return std::nullopt;
}

std::vector<std::string> HeaderList::FindAll(std::string_view name) const {
    std::vector<std::string> out;
    for (const auto& [n, v] : items_)
        if (SameText(n, name))
            out.push_back(v);
    return out;
}

int StatusCode(std::string_view statusLine) {
    std::size_t first = statusLine.find(' ');
    if (first == std::string_view::npos)
        return -1;
    // Words may stand more than one space apart (RFC 9112, section 4).
    std::string_view word = statusLine.substr(first);
    word.remove_prefix(std::min(word.find_first_not_of(' '), word.size()));
    word = word.substr(0, word.find(' '));
    if (word.empty() || word.size() > 9)
        return -1;
    int code = 0;
    for (char c : word) {
        if (c < '0' || c > '9')
            return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

bool IsStatusLine(std::string_view line, bool whole) {
    std::size_t i = 0;
    const auto more = [&] { return i < line.size(); };
    const auto digit = [&] { return line[i] >= '0' && line[i] <= '9'; };
    const std::size_t nameStart = i;
    while (more() && line[i] >= 'A' && line[i] <= 'Z')
        ++i;
    if (!more())
        return !whole;
    if (i == nameStart || line[i] != '/')
        return false;
    ++i;
    for (const char want : {'0', '.', '0'}) {
        if (!more())
            return !whole;
        if (want == '.' ? line[i] != '.' : !digit())
            return false;
        ++i;
    }
    if (!more())
        return !whole;
    if (line[i] != ' ')
        return false;
    while (more() && line[i] == ' ')
        ++i;
    for (int n = 0; n < 3; ++n) {
        if (!more())
            return !whole;
        if (!digit())
            return false;
        ++i;
    }
    return !more() || line[i] == ' ';
}

bool ResponseHead::IsRedirect() const {
    if (code >= 300 && code <= 399 && code != 304)
        return true;
    auto location = headers.Find("Location");
    return location && !location->empty();
}

bool ResponseHead::IsInterim() const {
    return code >= 100 && code <= 199 && code != 101;
}

bool ResponseHead::BothFramings() const {
    return headers.Find("Transfer-Encoding") && headers.Find("Content-Length");
}

namespace {

// The status line's version is below HTTP/1.1 ("HTTP/1.0", "HTTP/0.9"). A
// version that cannot be read is taken for a current one.
bool OlderThan11(std::string_view statusLine) {
    std::string_view word = statusLine.substr(0, statusLine.find(' '));
    if (!word.starts_with("HTTP/"))
        return false;
    word.remove_prefix(5);
    const std::size_t dot = word.find('.');
    int major = 0, minor = 0;
    const std::string_view majorText = word.substr(0, dot);
    if (dot == std::string_view::npos ||
        std::from_chars(majorText.data(), majorText.data() + majorText.size(), major).ptr !=
            majorText.data() + majorText.size() ||
        std::from_chars(word.data() + dot + 1, word.data() + word.size(), minor).ptr !=
            word.data() + word.size())
        return false;
    return major < 1 || (major == 1 && minor < 1);
}

} // namespace

bool ResponseHead::WantsClose() const {
    // "Connection" is a list of options: "keep-alive, close" closes too.
    bool close = false, keepAlive = false;
    for (const char* name : {"Connection", "Proxy-Connection"})
        for (const auto& v : headers.FindAll(name))
            ForEachListItem(v, [&](std::string_view option) {
                close |= SameText(option, "close");
                keepAlive |= SameText(option, "keep-alive");
            });
    // An HTTP/1.0 server keeps the connection only when it says so.
    return close || (OlderThan11(statusLine) && !keepAlive);
}

std::size_t ResponseHeadParser::Feed(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size && state_ != State::Done) {
        const std::size_t take = LineReader::Span(data + used, size - used);
        headBytes_ += take;
        if (headBytes_ > maxHead_)
            throw EIdHeadTooLarge("Response headers too large");
        const LineReader::Step step = line_.Take(data + used, take);
        used += take;
        // Told at once, so that a server of another protocol, which may send
        // no line end, is not waited for. Its start decides, so a long line
        // that trickles in is not scanned again and again.
        if (step == LineReader::Step::Open && state_ == State::StatusLine &&
            line_.Text().size() <= kStatusLineStart &&
            !IsStatusLine(WithoutCr(line_.Text()), false))
            throw EIdNotHttpResponse("Not an HTTP status line", std::string(line_.Text()));
        if (step == LineReader::Step::TooLong)
            throw EIdMaxLineLengthExceeded("Max line length exceeded");
        if (step == LineReader::Step::BareCr)
            throw EIdMalformedResponse("Bare CR in the response head");
        if (step == LineReader::Step::Open)
            break;
        TakeLine(line_.Text());
        line_.Clear();
    }
    return used;
}

void ResponseHeadParser::TakeLine(std::string_view line) {
    if (state_ == State::StatusLine) {
        if (line.empty())
            return; // a stray line end before the status line
        if (!IsStatusLine(line, true))
            throw EIdNotHttpResponse("Not an HTTP status line", std::string(line));
        head_.statusLine = std::string(line);
        head_.code = StatusCode(line);
        state_ = State::Headers;
        return;
    }
    if (line.empty()) {
        if (head_.IsInterim()) {
            head_ = ResponseHead{};
            state_ = State::StatusLine;
        } else {
            state_ = State::Done;
        }
        return;
    }
    if (line.front() == ' ' || line.front() == '\t') {
        head_.headers.Continue(line);
        return;
    }
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos)
        return; // not a header; ignored
    head_.headers.Add(std::string(Trim(line.substr(0, colon))),
                      std::string(Trim(line.substr(colon + 1))));
}

void ResponseHeadParser::FeedEnd() {
    if (state_ == State::Done)
        return;
    if (state_ == State::StatusLine && !IsStatusLine(WithoutCr(line_.Text()), false))
        throw EIdNotHttpResponse("Not an HTTP status line", std::string(line_.Text()));
    if (state_ == State::StatusLine || head_.IsInterim())
        throw EIdSocketError("Connection closed gracefully before the status line");
    line_.Clear(); // an unfinished line is not used
    head_.truncated = true;
    state_ = State::Done;
}

Framing ChooseFraming(const ResponseHead& head) {
    if ((head.code >= 100 && head.code <= 199) || head.code == 204 || head.code == 304)
        return {};
    const std::vector<std::string> codings = head.headers.FindAll("Transfer-Encoding");
    if (!codings.empty()) {
        // Chunked alone: what any other coding wraps would reach the file as it came.
        std::vector<std::string_view> items;
        for (const std::string& value : codings)
            ForEachListItem(value, [&](std::string_view item) { items.push_back(item); });
        if (items.size() != 1 || !SameText(items.front(), "chunked")) {
            std::string all;
            for (const std::string& value : codings)
                all += (all.empty() ? "" : ", ") + value;
            throw EIdUnsupportedTransferCoding("Unsupported transfer coding: " + all, all);
        }
        return {BodyFraming::Chunked, 0};
    }
    // Several values, in one field or in several, must all be the same.
    const std::vector<std::string> lengths = head.headers.FindAll("Content-Length");
    std::optional<std::string_view> lengthText;
    for (const std::string& value : lengths) {
        bool any = false;
        ForEachListItem(value, [&](std::string_view item) {
            if (lengthText && *lengthText != item)
                throw EIdMalformedResponse("Conflicting Content-Length values");
            lengthText = item;
            any = true;
        });
        if (!any)
            throw EIdMalformedResponse("Empty Content-Length");
    }
    if (lengths.empty())
        return {BodyFraming::UntilClose, 0};
    // A length that cannot be read leaves no way to tell where the body ends
    // (RFC 9112, section 6.3): refused before a byte of it is kept.
    const std::optional<std::int64_t> length =
        lengthText ? ParseDecimal(*lengthText) : std::nullopt;
    if (!length)
        throw EIdMalformedResponse("Invalid Content-Length");
    if (*length > 0)
        return {BodyFraming::Length, *length};
    return {};
}

} // namespace vorlane::http
