// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "convert/progress_report.h"

namespace vorlane::convert {
namespace {

// Two blocks as ffmpeg 5 writes them.
const std::string kReport = "frame=10\nfps=0.00\nbitrate=N/A\ntotal_size=48\n"
                            "out_time_us=N/A\nout_time_ms=N/A\nout_time=N/A\n"
                            "speed=N/A\nprogress=continue\n"
                            "frame=76\ntotal_size=104448\nout_time_us=3056122\n"
                            "out_time_ms=3056122\nout_time=00:00:03.056122\n"
                            "speed=14.6x\nprogress=end\n";

TEST(ProgressReader, SameBlocksWhateverThePieces) {
    // First the whole report, then pieces of 1, 7 and 64 bytes: lines and blocks cut anywhere must
    // give the same two blocks.
    for (std::size_t piece : {kReport.size(), std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(piece);
        ProgressReader reader;
        std::vector<ProgressBlock> blocks;
        for (std::size_t at = 0; at < kReport.size(); at += piece)
            for (const ProgressBlock& b : reader.Feed(std::string_view(kReport).substr(at, piece)))
                blocks.push_back(b);
        ASSERT_EQ(blocks.size(), 2u);
        // The first block's times are all N/A, so it has no position, yet its total_size still
        // counts.
        EXPECT_FALSE(blocks[0].outTimeUs.has_value());
        EXPECT_EQ(blocks[0].totalSize, 48);
        EXPECT_FALSE(blocks[0].last);
        EXPECT_EQ(blocks[1].outTimeUs, 3056122);
        EXPECT_EQ(blocks[1].totalSize, 104448);
        // progress=end marks the last block.
        EXPECT_TRUE(blocks[1].last);
    }
}

// out_time gives the position only when out_time_us is missing. "01:02:03.5" is (62×60+3) s plus
// 0.5 s, 3 723 500 000 µs, and a negative time keeps its sign. A time without a fraction, garbage,
// or out_time_us=12x gives nothing. A valid out_time_us wins over out_time, even with CRLF
// endings.
TEST(ProgressReader, PositionFromOutTimeWhenTheNumberIsMissing) {
    const struct {
        std::string lines;
        std::optional<std::int64_t> us;
    } cases[] = {
        {"out_time=01:02:03.5\n", ((1 * 60 + 2) * 60 + 3) * 1'000'000LL + 500'000},
        {"out_time=-00:00:00.000100\n", -100},
        {"out_time=00:00:01\n", std::nullopt},
        {"out_time=garbage\n", std::nullopt},
        {"out_time_us=12x\n", std::nullopt},
        {"out_time_us=7\r\nout_time=00:00:09.000000\r\n", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines);
        ProgressReader reader;
        // The line without "=" is skipped, and progress=continue closes the one block.
        const auto blocks = reader.Feed(c.lines + "no equals sign\nprogress=continue\n");
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].outTimeUs, c.us);
    }
}

TEST(ProgressReader, AnUnfinishedBlockOrLineGivesNothingYet) {
    ProgressReader reader;
    // "progress=contin" is not yet a whole line, so no block ends.
    EXPECT_TRUE(reader.Feed("out_time_us=5\nprogress=contin").empty());
    // The out_time_us=9 after the block's end belongs to the next block.
    const auto blocks = reader.Feed("ue\nout_time_us=9\n");
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].outTimeUs, 5);
    EXPECT_FALSE(blocks[0].last);
    // Values do not leak into the next block.
    const auto next = reader.Feed("progress=end\nprogress=end\n");
    ASSERT_EQ(next.size(), 2u);
    EXPECT_EQ(next[0].outTimeUs, 9);
    EXPECT_FALSE(next[1].outTimeUs.has_value());
}

TEST(TextTail, KeepsTheLastLinesWithinItsBound) {
    // The tail keeps the last 32 bytes. Of the 53 fed, that leaves "be
    // dropped\nsecond\nthird\nfourth\n\n", and trailing empty lines are not counted as lines.
    TextTail tail(32);
    tail.Feed("first line that will be dropped\nsecond\n");
    tail.Feed("third\nfourth\n\n");
    EXPECT_EQ(tail.LastLines(2), "third\nfourth");
    EXPECT_EQ(tail.LastLines(0), "");
    // More than it keeps: what is left of the oldest line comes first.
    EXPECT_EQ(tail.LastLines(10), "be dropped\nsecond\nthird\nfourth");
    tail.Feed(std::string(100, 'x') + "\nlast");
    EXPECT_EQ(tail.LastLines(1), "last");
    // Of 100 x, "\n" and "last", the last 32 bytes hold 27 x.
    EXPECT_EQ(tail.LastLines(3), std::string(27, 'x') + "\nlast");
}

} // namespace
} // namespace vorlane::convert
