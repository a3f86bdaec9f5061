#include "download/http/response_head.h"

#include "download/http/ascii.h"

#include <charconv>
#include <cstring>

#include "download/http/id_http.h"

namespace vorlane::http {

namespace {

// A decimal number with an optional sign, nothing else.
std::optional<std::int64_t> ParseDecimal(std::string_view s) {
    std::int64_t value = 0;
    const char* first = s.data();
    if (!s.empty() && s.front() == '+')
        ++first;
    auto [end, ec] = std::from_chars(first, s.data() + s.size(), value);
    if (first == s.data() + s.size() || end != s.data() + s.size())
        return std::nullopt;
    if (ec == std::errc::result_out_of_range)
        return (s.front() == '-') ? INT64_MIN : INT64_MAX;
    if (ec != std::errc())
        return std::nullopt;
    return value;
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
    std::string_view word = statusLine.substr(first + 1);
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

bool ResponseHead::IsRedirect() const {
    if (code >= 300 && code <= 399 && code != 304)
        return true;
    auto location = headers.Find("Location");
    return location && !location->empty();
}

bool ResponseHead::WantsClose() const {
    for (const char* name : {"Connection", "Proxy-Connection"})
        for (const auto& v : headers.FindAll(name))
            if (SameText(v, "close"))
                return true;
    return false;
}

std::size_t ResponseHeadParser::Feed(const char* data, std::size_t size) {
    std::size_t used = 0;
    while (used < size && state_ != State::Done) {
        const char* start = data + used;
        const void* lf = std::memchr(start, '\n', size - used);
        std::size_t take = lf ? static_cast<const char*>(lf) - start + 1 : size - used;
        headBytes_ += take;
        if (headBytes_ > maxHead_)
            throw EIdMaxLineLengthExceeded("Response headers too large");
        line_.append(start, take);
        used += take;
        if (!lf) {
            // Still open: allow one byte more for a CR before the LF.
            if (line_.size() > maxLine_ + 1)
                throw EIdMaxLineLengthExceeded("Max line length exceeded");
            break;
        }
        line_.pop_back();
        if (!line_.empty() && line_.back() == '\r')
            line_.pop_back();
        if (line_.size() > maxLine_)
            throw EIdMaxLineLengthExceeded("Max line length exceeded");
        TakeLine(line_);
        line_.clear();
    }
    return used;
}

void ResponseHeadParser::TakeLine(std::string_view line) {
    if (state_ == State::StatusLine) {
        head_.statusLine = std::string(line);
        head_.code = StatusCode(line);
        state_ = State::Headers;
        return;
    }
    if (line.empty()) {
        if (head_.code == 100) {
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
    if (state_ == State::StatusLine)
        throw EIdSocketError("Connection closed gracefully before the status line");
    line_.clear(); // an unfinished line is not used
    head_.truncated = true;
    state_ = State::Done;
}

Framing ChooseFraming(const ResponseHead& head) {
    if (head.code == 204)
        return {};
    auto lengthText = head.headers.Find("Content-Length");
    std::optional<std::int64_t> length;
    if (lengthText)
        length = ParseDecimal(Trim(*lengthText));
    if (length && *length > 0 && *length <= 2147483647)
        return {BodyFraming::Length, *length};
    auto coding = head.headers.Find("Transfer-Encoding");
    if (coding && coding->find("chunked") != std::string::npos)
        return {BodyFraming::Chunked, 0};
    if (!length || *length < 0 || *length > 2147483647)
        return {BodyFraming::UntilClose, 0};
    return {};
}

} // namespace vorlane::http
