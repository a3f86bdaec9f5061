// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Bodies for transfers whose bytes show a lost, doubled or shifted block.

#include <cstddef>
#include <string>

namespace vorlane::test {

// n bytes of letters that repeat neither every block nor every chunk.
inline std::string Body(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return s;
}

// n bytes that run through every byte value, CR, LF and NUL among them, in an
// order that no framing fault reproduces by chance.
inline std::string EveryByte(std::size_t n) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
    return s;
}

} // namespace vorlane::test
