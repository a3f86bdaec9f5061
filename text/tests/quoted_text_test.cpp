// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/quoted_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorlane::text {
namespace {

// Characters of UTF-8 text: every byte that does not continue one.
std::size_t Characters(const std::string& s) {
    // Counts characters in UTF-8 text so the cut can be checked in characters rather than bytes.
    std::size_t n = 0;
    // A byte whose top two bits are 10 continues a multi-byte sequence, so only lead bytes and
    // ASCII bytes add one; "é" is two bytes and counts as 1.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

// Each case pairs raw bytes, as a server might send them, with the exact text expected in the box;
// every case is under the limit, so no cut takes place.
TEST(QuotedText, KeepsWhatDrawsAndLeavesOutTheRest) {
    struct Case {
        const char* what;
        std::string bytes, shown;
    };
    // The control-character case is built with an explicit length of 13 because it holds a NUL,
    // which would end a plain C string early.
    const Case cases[] = {
        {"plain status line", "HTTP/1.1 404 Not Found", "HTTP/1.1 404 Not Found"},
        {"UTF-8 kept as it is",
         "HTTP/1.1 500 Ori\xc3\xabntatieprobleem \xe2\x82\xac \xf0\x9f\x8e\xac",
         "HTTP/1.1 500 Oriëntatieprobleem € 🎬"},
        {"C0 controls, DEL and NUL left out", std::string("a\x01\x1b[2Jb\x7f\0c\r\nd", 13),
         "a[2Jbcd"},
        {"tab becomes a space", "Not\tFound", "Not Found"},
        {"C1 controls written in UTF-8",
         "a\xc2\x85"
         "b\xc2\x9b"
         "c",
         "abc"},
        {"direction overrides and invisible marks",
         "abc\xe2\x80\xae"
         "def\xe2\x80\x8b\xef\xbb\xbf"
         "g\xe2\x81\xa6h\xe2\x80\xa8i",
         "abcdefghi"},
        {"Latin-1 reason phrase", "Non trouv\xe9", "Non trouvé"},
        {"Windows-1252 punctuation, undefined bytes left out", "\x93oui\x94 \x80\x81\x8d\x9d",
         "“oui” €"},
        {"overlong, surrogate and cut sequences read byte by byte",
         "\xc0\xaf|\xed\xa0\x80|\xe2\x82", "À¯|í\u00a0€|â‚"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        // SCOPED_TRACE labels a failure with the case's description, since all cases share one
        // EXPECT.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(QuotedText(c.bytes), c.shown);
    }
}

TEST(QuotedText, LongTextIsCutToTheLimitWithAnEllipsis) {
    // A reason phrase of 16,000 characters, a control byte between each.
    std::string reason;
    // Each round adds one letter and one control byte, so the kept text runs a to z again and
    // again and is far past the limit even after the control bytes are dropped.
    for (int i = 0; i < 16000; ++i)
        reason += std::string(1, static_cast<char>('a' + i % 26)) + "\x07";
    const std::string shown = QuotedText("HTTP/1.1 404 " + reason);
    // A cut text is exactly kQuotedMaxChars characters including the ellipsis, so 199 characters
    // of the input survive.
    EXPECT_EQ(Characters(shown), kQuotedMaxChars);
    EXPECT_TRUE(shown.ends_with("…"));
    // The first 17 bytes are the 13-byte prefix plus four letters, which shows that the control
    // bytes between the letters vanish rather than become spaces.
    EXPECT_EQ(shown.substr(0, 17), "HTTP/1.1 404 abcd");
    EXPECT_EQ(shown.find('\x07'), std::string::npos);

    // The limit counts characters, not bytes; exactly the limit is not cut.
    std::string accents;
    for (int i = 0; i < 200; ++i)
        accents += "é";
    // 200 two-byte characters make 400 bytes but exactly the limit in characters, so nothing is
    // cut.
    EXPECT_EQ(QuotedText(accents), accents);
    // One more makes 201: the result keeps 199 of them (398 bytes) and ends with the ellipsis in
    // place of the rest.
    EXPECT_EQ(QuotedText(accents + "é"), accents.substr(0, 199 * 2) + "…");
    // What is left out does not count.
    EXPECT_EQ(QuotedText(accents + "\r\n\x01"), accents);
    // With a limit of 4, the cut keeps three letters plus the ellipsis.
    EXPECT_EQ(QuotedText("abcdef", 4), "abc…");
}

} // namespace
} // namespace vorlane::text
