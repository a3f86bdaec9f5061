// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// ffmpeg's -progress report: key=value lines in blocks, each closed by
// "progress=continue", the last by "progress=end". Fed bytes in any pieces.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlane::convert {

struct ProgressBlock {
    std::optional<std::int64_t> outTimeUs; // position reached in the output, when known
    std::optional<std::int64_t> totalSize; // bytes written so far
    bool last = false;                     // "progress=end"
};

class ProgressReader {
public:
    // The blocks that the bytes complete, in order.
    std::vector<ProgressBlock> Feed(std::string_view bytes);

private:
    void Line(std::string_view line, std::vector<ProgressBlock>& done);

    std::string partial_; // a line not ended yet
    ProgressBlock block_;
};

// The last bytes of a stream, so that its end can be quoted whatever came before.
class TextTail {
public:
    explicit TextTail(std::size_t limit) : limit_(limit) {}
    void Feed(std::string_view bytes);
    // The last `lines` lines, without the final line break.
    std::string LastLines(std::size_t lines) const;

private:
    std::size_t limit_;
    std::string kept_;
};

} // namespace vorlane::convert
