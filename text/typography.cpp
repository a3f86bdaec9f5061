// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/typography.h"

#include <cassert>

namespace vorlane::text {

namespace {

// The guillemets are multi-byte in UTF-8, so they are matched as strings, never as single chars.
constexpr std::string_view kOpenQuote = "«";
constexpr std::string_view kCloseQuote = "»";

// The space that goes before what starts rest, or empty when a plain one does.
std::string_view SpaceBefore(std::string_view rest) {
    // Only the start of rest is looked at, so only a space directly before the mark changes; a
    // space before « falls through to the plain branch.
    if (rest.starts_with(':') || rest.starts_with(kCloseQuote))
        return kNoBreakSpace;
    if (rest.starts_with(';') || rest.starts_with('?') || rest.starts_with('!'))
        return kNarrowNoBreakSpace;
    return {};
}

void AppendTypeset(std::string& out, std::string_view literal) {
    for (std::size_t i = 0; i < literal.size(); ++i) {
        const char c = literal[i];
        // Only a space can become a no-break one; for other characters before stays empty and the
        // later branches decide.
        const std::string_view before = c == ' ' ? SpaceBefore(literal.substr(i + 1)) : "";
        if (!before.empty()) {
            out += before;
        } else if (c == '\'') {
            out += "’";
        } else if (literal.substr(i).starts_with(kOpenQuote)) {
            out += kOpenQuote;
            // Skips the guillemet's remaining bytes; the loop's ++i then moves past its last one.
            i += kOpenQuote.size() - 1;
            // A space right after « becomes a full no-break space and is consumed here, so it is
            // not read again as an ordinary space.
            if (i + 1 < literal.size() && literal[i + 1] == ' ') {
                out += kNoBreakSpace;
                ++i;
            }
        } else {
            out += c;
        }
    }
}

} // namespace

// Each round typesets the literal text up to the next hole, then inserts the next piece untouched;
// the hole is cut from pattern, so pieces are never searched for holes.
std::string French(std::string_view pattern, std::initializer_list<std::string_view> pieces) {
    std::string out;
    const std::string_view* piece = pieces.begin();
    for (;;) {
        const std::size_t hole = pattern.find("{}");
        // When no hole is left, substr with npos takes the rest of the pattern, so the tail is
        // typeset before the loop ends.
        AppendTypeset(out, pattern.substr(0, hole));
        if (hole == std::string_view::npos)
            break;
        assert(piece != pieces.end() && "fewer pieces than holes");
        // In builds without assert, a hole with no piece left is simply dropped.
        if (piece != pieces.end())
            out += *piece++;
        pattern.remove_prefix(hole + 2);
    }
    assert(piece == pieces.end() && "more pieces than holes");
    return out;
}

// On the decimal string, a separator goes before digit i whenever the number of digits from i
// onward is a multiple of three: for 1000 it goes before the second digit, giving 1 000.
std::string Grouped(std::uintmax_t value) {
    const std::string digits = std::to_string(value);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += kNarrowNoBreakSpace;
        out += digits[i];
    }
    return out;
}

} // namespace vorlane::text
