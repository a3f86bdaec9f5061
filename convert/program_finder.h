// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Where the encoder ffmpeg and its prober ffprobe are found, and what the
// error box says when one cannot be found or started.

#include <string>
#include <vector>

#include "convert/encoder_error.h"

namespace vorlane::convert {

// Stands for the errno of a program file that FindEncoder finds unfit to run.
inline constexpr int kNotExecutable = -1;

// The error box's text for a program that could not be started: why, by the
// errno of its start (or kNotExecutable), and what to do.
std::string NotStartedText(const std::string& program, int error);

// The error box's text when there is no encoder: the places looked in are
// programFolder (none when empty) and the folders of PATH.
std::string NotFoundText(const std::string& programFolder,
                         const std::vector<std::string>& pathFolders);

// The encoder's program file: programFolder + "ffmpeg" when such a file
// exists, otherwise the ffmpeg found on PATH. Throws EEncoderError naming the
// places looked in when there is none, or the file when it cannot be run.
std::string FindEncoder(const std::string& programFolder);

// The prober ffprobe, found as the encoder is: beside encoder (the path that
// FindEncoder gave), else on PATH; empty when there is none.
std::string FindProber(const std::string& encoder);

// Full path of an executable file called name in a folder of PATH, or empty.
std::string FindOnPath(const std::string& name);

} // namespace vorlane::convert
