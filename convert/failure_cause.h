// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Why ffmpeg failed, read from its own error lines, as one French sentence
// with what to do. Its lines are quoted after it, word for word.

#include <string>
#include <string_view>

namespace vorlane::convert {

// The paths as ffmpeg was given them: it names a file before its trouble
// ("PATH: Permission denied"), and the same words mean another thing for the
// source and for the file written.
struct CausePaths {
    std::string source;
    std::string written;
};

// The cause's sentence and advice, or empty when the lines tell none we know.
std::string FailureCause(std::string_view errorLines, const CausePaths& paths);

} // namespace vorlane::convert
