// SPDX-License-Identifier: GPL-3.0-or-later
// The search helpers against a plain reference written straight from their
// rules: positions from 1, first occurrence, only A to Z folded; and the
// quoting of another party's text by its properties.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/check.h"
#include "text/quoted_text.h"
#include "text/text_search.h"

namespace {

std::size_t RefFirstPos(const std::string& p, const std::string& t) {
    if (p.empty() || t.empty() || p.size() > t.size())
        return 0;
    for (std::size_t i = 1; i <= t.size() - p.size() + 1; ++i) {
        bool equal = true;
        for (std::size_t k = 0; k < p.size(); ++k)
            if (t[i - 1 + k] != p[k])
                equal = false;
        if (equal)
            return i;
    }
    return 0;
}

std::string RefPart(const std::string& t, std::int64_t index, std::int64_t count) {
    if (t.empty())
        return "";
    if (index < 1)
        index = 1;
    if (index > static_cast<std::int64_t>(t.size()) || count < 0)
        return "";
    std::string out;
    for (std::int64_t i = index; i <= static_cast<std::int64_t>(t.size()) && count > 0;
         ++i, --count)
        out += t[static_cast<std::size_t>(i - 1)];
    return out;
}

char Fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
}

bool RefHasText(const std::string& s, const std::string& p) {
    if (s.size() < p.size())
        return false;
    for (std::size_t i = 1; i <= s.size() - p.size() + 1; ++i) {
        bool equal = true;
        for (std::size_t k = 0; k < p.size(); ++k)
            if (Fold(s[i - 1 + k]) != Fold(p[k]))
                equal = false;
        if (equal)
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    FuzzedDataProvider in(bytes, size);
    const std::int64_t index = in.ConsumeIntegral<std::int64_t>();
    const std::int64_t count = in.ConsumeIntegral<std::int64_t>();
    // A short pattern out of a small alphabet finds matches often.
    std::string pattern = in.ConsumeRandomLengthString(16);
    const std::string s = in.ConsumeRemainingBytesAsString();
    if (!pattern.empty() && (pattern[0] & 1))
        pattern = s.substr(s.size() / 3, pattern.size());

    using namespace vorlane::text;
    const std::size_t pos = RefFirstPos(pattern, s);
    Check(FirstPos(pattern, s) == pos);
    Check(Part(s, index, count) == RefPart(s, index, count));
    Check(CopyBefore(s, pattern) == RefPart(s, 1, static_cast<std::int64_t>(pos) - 1));
    Check(CopyAfter(s, pattern) == RefPart(s, static_cast<std::int64_t>(pos + pattern.size()),
                                           static_cast<std::int64_t>(s.size())));
    Check(HasText(s, pattern) == RefHasText(s, pattern));

    // Quoted text is UTF-8 that quoting leaves as it is, within the limit and
    // without a control character.
    const std::string quoted = QuotedText(s);
    Check(QuotedText(quoted) == quoted);
    std::size_t characters = 0;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        const auto c = static_cast<unsigned char>(quoted[i]);
        characters += (c & 0xC0) != 0x80;
        Check(c >= 0x20 && c != 0x7F);
        if (c == 0xC2 && i + 1 < quoted.size())
            Check(static_cast<unsigned char>(quoted[i + 1]) > 0x9F);
    }
    Check(characters <= kQuotedMaxChars);
    return 0;
}
