// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The longest wait between the idle calls of one call of the client.

#include <algorithm>
#include <chrono>
#include <vector>

namespace vorlane::test {

// The client calls back at least every 250 ms while it waits. Load stretches
// a gap, but not to this bound; a loop that waits a whole limit or stall
// without calling back goes past it, as long as that limit is longer.
inline constexpr std::chrono::milliseconds kIdleGapBound{2000};

// The longest of the gaps from start, through each idle call, to stop.
inline std::chrono::milliseconds
LongestIdleGap(std::chrono::steady_clock::time_point start,
               const std::vector<std::chrono::steady_clock::time_point>& idles,
               std::chrono::steady_clock::time_point stop) {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    milliseconds longest{0};
    auto previous = start;
    for (auto t : idles) {
        longest = std::max(longest, duration_cast<milliseconds>(t - previous));
        previous = t;
    }
    return std::max(longest, duration_cast<milliseconds>(stop - previous));
}

} // namespace vorlane::test
