// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Byte-string search helpers shared by the window's handlers. Texts are byte
// strings, positions count from 1, and only the letters A to Z are ever folded.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vorlane::text {

// Position (from 1) of the left-most occurrence of Pattern in S, or 0 when
// Pattern is empty, S is empty, Pattern is longer than S, or it is absent.
std::size_t FirstPos(const std::string& Pattern, const std::string& S);

// Bytes of S from Index (from 1; below 1 counts as 1), at most Count of them.
// Empty when S is empty, Index is past the end, or Count is negative.
std::string Part(const std::string& S, std::int64_t Index, std::int64_t Count);

// Text before the first occurrence of Pattern; empty when Pattern is absent.
std::string CopyBefore(std::string S, std::string Pattern);

// Text after the first occurrence of Pattern. When Pattern is absent the result
// is S from its Length(Pattern)-th byte on (callers rely on this).
std::string CopyAfter(std::string S, std::string Pattern);

// Whether S contains Pattern, folding only A to Z; an empty Pattern is always found.
bool HasText(std::string S, std::string Pattern);

// Name part of a path: everything after its last '/', or the whole path.
std::string NamePart(const std::string& Path);

// Folder part of a path: everything up to and including its last '/'.
std::string FolderPart(const std::string& Path);

} // namespace vorlane::text
