// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// French typography for the texts that the program writes itself (the
// design's own texts are used as they stand and never pass through here).

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

namespace vorlane::text {

// Before ":" and inside « »: a full no-break space, as French print sets it;
// the narrow one there looks cramped in the dialogs' fonts.
inline constexpr std::string_view kNoBreakSpace = "\u00A0";
// Before ";", "?" and "!", and between groups of digits.
inline constexpr std::string_view kNarrowNoBreakSpace = "\u202F";

// The pattern with each "{}" replaced by the next piece. The pattern's plain
// spaces before ":", ";", "?", "!" and inside « » become no-break ones and its
// apostrophes become ’; the pieces (paths, addresses, status lines, another
// program's words) go in exactly as they are.
std::string French(std::string_view pattern, std::initializer_list<std::string_view> pieces = {});

// "1 234 567": thousands apart with narrow no-break spaces.
std::string Grouped(std::uintmax_t value);

} // namespace vorlane::text
