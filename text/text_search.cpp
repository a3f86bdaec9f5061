// SPDX-License-Identifier: GPL-3.0-or-later
#include "text_search.h"

#include <algorithm>

namespace vorlane::text {

namespace {

// Maps A to Z to their lower-case forms; HasText applies it to both sides, so the direction of the
// fold does not change the result.
char FoldAsciiUpper(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

} // namespace

std::size_t FirstPos(const std::string& Pattern, const std::string& S) {
    // Rejecting these cases first makes an empty pattern report 0, the same as absent, rather than
    // the match at offset 0 that std::string::find would give.
    if (Pattern.empty() || S.empty() || Pattern.size() > S.size())
        return 0;
    const auto at = S.find(Pattern);
    // Adding 1 turns the 0-based offset into a 1-based position, which leaves 0 free for no match.
    return at == std::string::npos ? 0 : at + 1;
}

std::string Part(const std::string& S, std::int64_t Index, std::int64_t Count) {
    const auto length = static_cast<std::int64_t>(S.size());
    if (S.empty() || Count < 0)
        return {};
    // Index is raised to 1 before the end check, so any value below 1, including 0 from an absent
    // FirstPos, reads from the first byte.
    Index = std::max<std::int64_t>(Index, 1);
    if (Index > length)
        return {};
    // Bytes from Index to the end inclusive: for "abc" and Index 3 this is 1, and it caps Count.
    const auto available = length - Index + 1;
    return S.substr(static_cast<std::size_t>(Index - 1),
                    static_cast<std::size_t>(std::min(Count, available)));
}

std::string CopyBefore(std::string S, std::string Pattern) {
    // An absent pattern gives 0 - 1 = -1, which Part turns into an empty string; a match at
    // position 1 gives a count of 0.
    const auto count = static_cast<std::int64_t>(FirstPos(Pattern, S)) - 1;
    return Part(S, 1, count);
}

std::string CopyAfter(std::string S, std::string Pattern) {
    const auto index = static_cast<std::int64_t>(FirstPos(Pattern, S) + Pattern.size());
    // S.size() as Count is always enough, since Part caps it at the bytes left.
    return Part(S, index, static_cast<std::int64_t>(S.size()));
}

bool HasText(std::string S, std::string Pattern) {
    // The size check is only a shortcut; the arguments are taken by value so they can be folded in
    // place.
    if (S.size() < Pattern.size())
        return false;
    std::transform(S.begin(), S.end(), S.begin(), FoldAsciiUpper);
    std::transform(Pattern.begin(), Pattern.end(), Pattern.begin(), FoldAsciiUpper);
    return S.find(Pattern) != std::string::npos;
}

std::string NamePart(const std::string& Path) {
    const auto slash = Path.rfind('/');
    // No slash means the whole path is the name; a trailing slash gives an empty name.
    return slash == std::string::npos ? Path : Path.substr(slash + 1);
}

std::string FolderPart(const std::string& Path) {
    const auto slash = Path.rfind('/');
    // Keeping the slash lets FolderPart followed by NamePart rebuild the path; no slash gives an
    // empty folder.
    return slash == std::string::npos ? std::string{} : Path.substr(0, slash + 1);
}

} // namespace vorlane::text
