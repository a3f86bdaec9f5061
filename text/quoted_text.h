// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Text that another party wrote (a server's status line, an address it sends
// us to), made fit to quote in a box: short, on one line, and only
// characters that draw as themselves.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::text {

// A box stays readable, and a server cannot write a page of its own into it.
inline constexpr std::size_t kQuotedMaxChars = 200;

// The bytes as UTF-8 text of at most maxChars characters, the last of them
// "…" when the text was cut. Control characters (C0, DEL, C1) and the
// invisible ones that reorder or hide text are left out; a tab becomes a
// space. Bytes that are not UTF-8 are read as Windows-1252, the code page
// that old servers write their reason phrases in.
std::string QuotedText(std::string_view bytes, std::size_t maxChars = kQuotedMaxChars);

} // namespace vorlane::text
