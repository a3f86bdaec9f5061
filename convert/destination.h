// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The output's folder, checked before a conversion starts, and the hidden
// name that the encoder writes to until its file is whole.

#include <cstdint>
#include <optional>
#include <string>

#include "convert/encoder.h"

namespace vorlane::convert {

// Why output cannot be written in its folder (missing, not a folder, not
// writable), in French; empty when it can.
std::string DestinationProblem(const std::string& output);

// Why output could not be made in its folder, by the errno of the attempt.
std::string CannotWriteText(const std::string& output, int error);

// The bytes that the output will take where that can be told beforehand:
// raw video is width x height x 1.5 bytes a frame (4:2:0).
std::optional<std::uintmax_t> EstimatedSize(const EncoderPreset& preset, const SourceInfo& info);

// Why output's disk cannot take needed bytes, in French; empty when it can
// (or when the room cannot be learnt).
std::string RoomProblem(const std::string& output, std::uintmax_t needed);

// A new empty file beside output, hidden, whose name ends with output's
// extension so that the encoder picks the same format: ".NAME.XXXXXX.part.EXT",
// NAME cut so that it stays within the folder's limit on names (NAME_MAX).
// Its path, or the errno of the failure.
struct WrittenName {
    std::string path;
    int error = 0;
};
WrittenName MakeWrittenName(const std::string& output, const std::string& extension);

} // namespace vorlane::convert
