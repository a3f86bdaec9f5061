// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/text_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorlane::text {
namespace {

// One input, pattern and expected output, shared by the CopyBefore and CopyAfter tables; positions
// named in the comments count from 1, as FirstPos does.
struct Case {
    std::string s;
    std::string pattern;
    std::string expected;
};

// CopyBefore takes Part(S, 1, FirstPos - 1): a match at position p keeps p - 1 bytes, so ".flv"
// gives 0 bytes, and an absent pattern gives FirstPos 0 and a count of -1, which is empty.
TEST(CopyBefore, CutsBeforeFirstOccurrenceOnly) {
    const std::vector<Case> cases = {
        {"clip.flv", ".", "clip"},
        {"clip.part1.flv", ".", "clip"},
        {"clip", ".", ""},       // absent
        {".flv", ".", ""},       // at position 1
        {"clip.flv", "", ""},    // empty pattern
        {"", ".", ""},           // empty text
        {"ab", "abc", ""},       // pattern longer than text
        {"CLIP.FLV", ".flv", ""} // case matters
    };
    for (const auto& c : cases)
        EXPECT_EQ(CopyBefore(c.s, c.pattern), c.expected) << c.s << " / " << c.pattern;
}

// CopyAfter starts at FirstPos plus the pattern's length; when the pattern is absent, FirstPos is
// 0 and the start is just that length.
TEST(CopyAfter, CutsAfterOccurrenceOrFromPatternLengthWhenAbsent) {
    // For "abcdefghij" without the eight-byte marker, Part starts at byte 8 and gives "hij";
    // "abcdefg" has only 7 bytes, so the start is past the end; an empty pattern gives start 0,
    // which Part raises to 1, returning the whole text.
    const std::vector<Case> cases = {
        {"abcwatch?v=XYZ", "watch?v=", "XYZ"},
        {"abcwatch?v=", "watch?v=", ""},
        {"watch?v=1watch?v=2", "watch?v=", "1watch?v=2"},
        // Absent eight-byte marker: S from its 8th byte on.
        {"abcdefghij", "watch?v=", "hij"},
        {"abcdefgh", "watch?v=", "h"},
        {"abcdefg", "watch?v=", ""},
        {"ABCWATCH?V=XYZ", "watch?v=", "H?V=XYZ"}, // capitals: marker absent
        {"abc", "", "abc"},
        {"abc", "x", "abc"},
        {"abc", "xy", "bc"},
        {"", "watch?v=", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CopyAfter(c.s, c.pattern), c.expected) << c.s << " / " << c.pattern;
}

// Both sides have A to Z folded before the search, so only those 26 letters match across case; the
// byte pairs in the last two cases differ by the same 0x20 yet are not folded.
TEST(HasText, FoldsOnlyAsciiLetters) {
    struct HasCase {
        std::string s;
        std::string pattern;
        bool expected;
    };
    const std::vector<HasCase> cases = {
        {"HTTP/1.1 303 See Other", "303", true},
        {"303 See Other", "303", true},
        {"30", "303", false},
        {"ABC", "b", true},
        {"abc", "B", true},
        {"anything", "", true},
        {"", "", true},
        {"", "a", false},
        {"HTTP/1.1 302 Found", "303", false},
        {"\xC9", "\xE9", false}, // accented capital and small letter stay apart
        {"[", "{", false},       // bytes next to the letter range are not folded
    };
    for (const auto& c : cases)
        EXPECT_EQ(HasText(c.s, c.pattern), c.expected) << c.s << " / " << c.pattern;
}

// Strings holding NUL are built with explicit lengths, so the NUL takes part in the search; high
// bytes are compared as they are, and only the ASCII letters around them are folded.
TEST(HasText, NulAndHighBytesAreOrdinary) {
    const std::string nul{"a\0b", 3};
    EXPECT_TRUE(HasText(nul, std::string{"\0B", 2}));
    EXPECT_TRUE(HasText("caf\xE9", "CAF\xE9"));
    EXPECT_FALSE(HasText("caf\xE9", "CAF\xC9"));
}

// Part counts from 1 and raises any Index below 1 to 1, so -5 reads from the start; Count is then
// capped at the bytes left, so index 3 with count 100 gives one byte.
TEST(Part, IndexAndCountEdges) {
    EXPECT_EQ(Part("abc", 0, 2), "ab");
    EXPECT_EQ(Part("abc", -5, 10), "abc");
    EXPECT_EQ(Part("abc", 4, 1), "");
    // A negative count is rejected before the index is looked at.
    EXPECT_EQ(Part("abc", 2, -1), "");
    EXPECT_EQ(Part("abc", 3, 100), "c");
    EXPECT_EQ(Part("", 1, 1), "");
}

// Each path is split three ways: the folder keeps its trailing slash, the name is what follows the
// last slash, and the base is the name up to its first dot, empty when the name has no dot or
// starts with one.
TEST(Paths, NameFolderAndBaseName) {
    struct PathCase {
        std::string path;
        std::string folder;
        std::string name;
        std::string base;
    };
    const std::vector<PathCase> cases = {
        {"/films/my.holiday.flv", "/films/", "my.holiday.flv", "my"},
        {"/dir.old/clip", "/dir.old/", "clip", ""},
        {"/v/.flv", "/v/", ".flv", ""},
        {"clip.flv", "", "clip.flv", "clip"},
        {"/", "/", "", ""},
        {"/a.b/c.d/e", "/a.b/c.d/", "e", ""},
        {"/opt/vorlane/vorlane", "/opt/vorlane/", "vorlane", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FolderPart(c.path), c.folder) << c.path;
        EXPECT_EQ(NamePart(c.path), c.name) << c.path;
        // The base is taken from NamePart, so dots in folder names such as "/dir.old/" never cut
        // it.
        EXPECT_EQ(CopyBefore(NamePart(c.path), "."), c.base) << c.path;
    }
}

} // namespace
} // namespace vorlane::text
