// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/progress_report.h"

#include <charconv>

namespace vorlane::convert {

namespace {

// Keys with a number that we use; "N/A" and anything else that is not a
// number leave the value unknown.
std::optional<std::int64_t> Number(std::string_view text) {
    // The whole text must be a number, with an optional minus sign. If from_chars stops early, as
    // on "12kB", or fails, as on "N/A", there is no value.
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// "HH:MM:SS.micro", the spelling of out_time, as microseconds.
std::optional<std::int64_t> ClockTime(std::string_view text) {
    // The sign comes off first and goes back on the total, so "-00:00:01.5" gives -1,500,000.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const std::size_t first = text.find(':');
    const std::size_t second = first == std::string_view::npos ? first : text.find(':', first + 1);
    // Each separator is searched for after the one before it, and a missing one passes npos on. So
    // both colons and the dot must all be present, in that order.
    const std::size_t dot = second == std::string_view::npos ? second : text.find('.', second);
    if (dot == std::string_view::npos)
        return std::nullopt;
    const auto hours = Number(text.substr(0, first));
    const auto minutes = Number(text.substr(first + 1, second - first - 1));
    const auto seconds = Number(text.substr(second + 1, dot - second - 1));
    std::string micro(text.substr(dot + 1));
    if (!hours || !minutes || !seconds || micro.empty() || micro.size() > 6)
        return std::nullopt;
    // Padding on the right turns the fraction into microseconds: "00:01:02.5" has micro "5", which
    // becomes "500000", giving 62,500,000 in all.
    micro.resize(6, '0');
    const auto fraction = Number(micro);
    if (!fraction)
        return std::nullopt;
    const std::int64_t us = ((*hours * 60 + *minutes) * 60 + *seconds) * 1'000'000 + *fraction;
    return negative ? -us : us;
}

} // namespace

// A line may arrive split over calls: its start waits in partial_, and block_ keeps the keys read
// so far, so one block can span several Feed calls.
std::vector<ProgressBlock> ProgressReader::Feed(std::string_view bytes) {
    std::vector<ProgressBlock> done;
    while (!bytes.empty()) {
        const std::size_t end = bytes.find('\n');
        if (end == std::string_view::npos) {
            partial_.append(bytes);
            break;
        }
        partial_.append(bytes.substr(0, end));
        bytes.remove_prefix(end + 1);
        if (!partial_.empty() && partial_.back() == '\r')
            partial_.pop_back();
        Line(partial_, done);
        partial_.clear();
    }
    return done;
}

void ProgressReader::Line(std::string_view line, std::vector<ProgressBlock>& done) {
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos)
        return;
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "out_time_us") {
        block_.outTimeUs = Number(value);
    } else if (key == "out_time" && !block_.outTimeUs) {
        block_.outTimeUs = ClockTime(value);
    } else if (key == "total_size") {
        block_.totalSize = Number(value);
    } else if (key == "progress") {
        // Any progress line closes the block and only "end" marks it last. The reset makes the
        // next block start with nothing known.
        block_.last = value == "end";
        done.push_back(block_);
        block_ = {};
    }
}

void TextTail::Feed(std::string_view bytes) {
    // A piece at least as long as the limit replaces everything. Otherwise the oldest bytes are
    // cut, so limit 4 holding "abc" and fed "de" keeps "bcde".
    if (bytes.size() >= limit_) {
        kept_.assign(bytes.substr(bytes.size() - limit_));
        return;
    }
    kept_.append(bytes);
    if (kept_.size() > limit_)
        kept_.erase(0, kept_.size() - limit_);
}

std::string TextTail::LastLines(std::size_t lines) const {
    std::string_view text = kept_;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    std::size_t start = text.size();
    // Counts line breaks backward and stops at the lines-th, leaving start just after it:
    // "a\nb\nc\n" with 2 gives "b\nc". Asking for 0 lines gives an empty string, and fewer breaks
    // than asked give the whole text.
    for (std::size_t breaks = 0; start > 0 && lines > 0; --start)
        if (text[start - 1] == '\n' && ++breaks == lines)
            break;
    return std::string(text.substr(start));
}

} // namespace vorlane::convert
