// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever the bytes, the reader ends, and an answer it gives is one that a
// conversion can take: a length, a reduced rate with a picture or neither, a
// sound codec only with sound.

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string_view>

#include "convert/flv_facts.h"
#include "fuzz/check.h"

using namespace vorlane::convert;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view head(reinterpret_cast<const char*>(data), size);
    const std::optional<SourceInfo> facts = ReadFlvFacts(head);
    if (!facts)
        return 0;
    Check(facts->answered);
    Check(facts->durationSeconds && *facts->durationSeconds > 0);
    Check(facts->hasSound != facts->soundCodec.empty());
    const bool picture = facts->width > 0 && facts->height > 0;
    Check(picture == facts->videoRate.Known());
    if (picture)
        Check(std::gcd(facts->videoRate.num, facts->videoRate.den) == 1);
    Check(picture || facts->hasSound);
    return 0;
}
