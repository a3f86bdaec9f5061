// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/quoted_text.h"

#include <cstdint>
#include <vector>

namespace vorlane::text {

namespace {

constexpr char32_t kNone = 0;
constexpr char32_t kEllipsis = 0x2026;

// Windows-1252 from 0x80 to 0x9F; kNone where the code page has no character.
constexpr char32_t kCp1252High[32] = {
    0x20AC, kNone,  0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, kNone,  0x017D, kNone,  kNone,  0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, kNone,  0x017E, 0x0178,
};

char32_t FromCp1252(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kCp1252High[byte - 0x80] : char32_t{byte};
}

// The code point of a well-formed UTF-8 sequence at the start of s (no
// overlong form, no surrogate, nothing above U+10FFFF), and its length; 0
// when the first byte does not start one.
std::size_t DecodeUtf8(std::string_view s, char32_t& cp) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const unsigned char b0 = byte(0);
    std::size_t length;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        return 1;
    } else if (b0 >= 0xC2 && b0 <= 0xDF) {
        length = 2, min = 0x80, cp = b0 & 0x1F;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        length = 3, min = 0x800, cp = b0 & 0x0F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        length = 4, min = 0x10000, cp = b0 & 0x07;
    } else {
        return 0;
    }
    if (s.size() < length)
        return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

// Characters that draw nothing, move the line or reorder what follows.
bool Hidden(char32_t cp) {
    struct Range {
        char32_t low, high;
    };
    static constexpr Range kHidden[] = {
        {0x0000, 0x001F}, {0x007F, 0x009F}, // C0, DEL, C1
        {0x061C, 0x061C},                   // Arabic letter mark
        {0x200B, 0x200F},                   // zero widths, direction marks
        {0x2028, 0x202E},                   // line and paragraph separators, embeddings
        {0x2060, 0x2064}, {0x2066, 0x2069}, // word joiner, invisible operators, isolates
        {0xFEFF, 0xFEFF}, {0xFFF9, 0xFFFB}, // byte-order mark, annotations
    };
    for (const Range& r : kHidden)
        if (cp >= r.low && cp <= r.high)
            return true;
    return false;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string QuotedText(std::string_view bytes, std::size_t maxChars) {
    if (maxChars == 0)
        return {};
    // Read one character past the limit, to know whether there is more.
    std::vector<char32_t> kept;
    while (!bytes.empty() && kept.size() <= maxChars) {
        char32_t cp = kNone;
        std::size_t used = DecodeUtf8(bytes, cp);
        if (used == 0) {
            cp = FromCp1252(static_cast<unsigned char>(bytes.front()));
            used = 1;
        }
        bytes.remove_prefix(used);
        if (cp == '\t')
            cp = ' ';
        if (cp != kNone && !Hidden(cp))
            kept.push_back(cp);
    }
    if (kept.size() > maxChars) {
        kept.resize(maxChars - 1);
        kept.push_back(kEllipsis);
    }
    std::string out;
    out.reserve(kept.size());
    for (char32_t cp : kept)
        AppendUtf8(out, cp);
    return out;
}

} // namespace vorlane::text
