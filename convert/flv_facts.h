// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What an FLV file tells of itself in its first bytes: its header, its
// onMetaData and its first tags. Given only where every field is certain to
// be what ffprobe would report, so that the encoder's arguments do not
// depend on which of the two answered; anything less certain declines and
// leaves the question to ffprobe.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "convert/source_probe.h"

namespace vorlane::convert {

// How much of a file the reader is given: a few seconds of any real source.
inline constexpr std::size_t kFactsWindow = 1 << 20;

// head: the file's first bytes, up to kFactsWindow of them.
std::optional<SourceInfo> ReadFlvFacts(std::string_view head);

// ReadFlvFacts on the first kFactsWindow bytes of a regular file; nothing
// when it cannot be read.
std::optional<SourceInfo> ReadSourceFacts(const std::string& path);

} // namespace vorlane::convert
