// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/http/line_reader.h"

using namespace vorlane::http;
using Step = LineReader::Step;

namespace {

// One row of the table: the longest line the reader accepts, the pieces fed in order, the step the
// last piece must return, and the text expected after it.
struct LineCase {
    const char* name;
    std::size_t maxLine;
    std::vector<std::string> pieces; // each one a Span: only the last may end the line
    Step last;
    const char* text; // Text() after the last piece, unless too long
};

} // namespace

TEST(LineReader, Lines) {
    const LineCase cases[] = {
        {"CR LF", 8, {"abc\r\n"}, Step::Whole, "abc"},
        {"lone LF", 8, {"abc\n"}, Step::Whole, "abc"},
        {"empty", 8, {"\r\n"}, Step::Whole, ""},
        {"empty, lone LF", 8, {"\n"}, Step::Whole, ""},
        {"in pieces", 8, {"ab", "c\r", "\n"}, Step::Whole, "abc"},
        {"open", 8, {"ab", "c\r"}, Step::Open, "abc\r"},
        {"bare CR", 8, {"a\rb\r\n"}, Step::BareCr, ""},
        {"two CRs", 8, {"a\r\r\n"}, Step::BareCr, ""},
        {"CR across pieces", 8, {"a\r", "b\n"}, Step::BareCr, ""},
        {"at the limit", 4, {"abcd\r\n"}, Step::Whole, "abcd"},
        {"at the limit, CR apart", 4, {"abcd\r", "\n"}, Step::Whole, "abcd"},
        {"one over", 4, {"abcde\n"}, Step::TooLong, ""},
        {"one over with CR", 4, {"abcde\r\n"}, Step::TooLong, ""},
        {"open one over, may yet be a CR", 4, {"abcde"}, Step::Open, "abcde"},
        {"open, two over", 4, {"abcde", "f"}, Step::TooLong, ""},
        {"over when it ends", 4, {"abcd", "e\n"}, Step::TooLong, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LineReader reader(c.maxLine);
        Step step = Step::Open;
        // The table shows the limit's edge with a limit of 4: "abcd" ends Whole, "abcde" still
        // open is Open, but "abcde" then "f", or "abcde" closed by its LF, is TooLong.
        for (std::size_t i = 0; i < c.pieces.size(); ++i) {
            const std::string& piece = c.pieces[i];
            // Each piece must be a whole Span by itself, so Span returns its full size and no LF
            // sits before a piece's last byte.
            ASSERT_EQ(LineReader::Span(piece.data(), piece.size()), piece.size());
            if (i > 0) {
                // Only the last piece may settle the line; every earlier piece must leave the
                // reader Open.
                ASSERT_EQ(step, Step::Open) << "piece " << i;
            }
            step = reader.Take(piece.data(), piece.size());
        }
        EXPECT_EQ(step, c.last);
        // The text is checked only on Whole or Open, since a BareCr or TooLong row gives no text
        // to compare.
        if (c.last == Step::Whole || c.last == Step::Open) {
            EXPECT_EQ(reader.Text(), c.text);
        }
    }
}

// A span ends after the first LF; the next line starts where it ends.
TEST(LineReader, SpansAndNextLine) {
    const std::string in = "one\r\ntwo\nrest";
    // The first span runs through the first LF: "one\r\n" is 5 bytes, then "two\n" is 4. The rest
    // has no LF, so its span is all 4 remaining bytes, and an empty input gives 0.
    EXPECT_EQ(LineReader::Span(in.data(), in.size()), 5u);
    EXPECT_EQ(LineReader::Span(in.data() + 5, in.size() - 5), 4u);
    EXPECT_EQ(LineReader::Span(in.data() + 9, in.size() - 9), 4u);
    EXPECT_EQ(LineReader::Span(in.data(), 0), 0u);

    LineReader reader(16);
    std::vector<std::string> lines;
    std::size_t used = 0;
    // Each span is fed to the reader as one piece. On a Whole line its text is copied, then Clear
    // empties the reader before the next line's bytes go in.
    while (used < in.size()) {
        const std::size_t take = LineReader::Span(in.data() + used, in.size() - used);
        if (reader.Take(in.data() + used, take) == Step::Whole) {
            lines.emplace_back(reader.Text());
            reader.Clear();
        }
        used += take;
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"one", "two"}));
    // "rest" has no LF, so its step stays Open and its bytes remain as the reader's text.
    EXPECT_EQ(reader.Text(), "rest");
}
