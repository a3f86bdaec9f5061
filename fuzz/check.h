// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstdlib>

// A property that does not hold is a finding: stop so that libFuzzer keeps the input.
inline void Check(bool ok) {
    if (!ok)
        std::abort();
}
