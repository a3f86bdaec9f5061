// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The command line as read before the toolkit starts: the answers that need
// no display (--help, --version, an unknown option) and the check for a
// display that Qt's X11 platform would otherwise abort on.

#include <cstdio>
#include <optional>

namespace vorlane::app {

// The exit status when the program ends here, having said why: 0 after
// --help or --version, 2 for an unknown option, 1 without a display.
// Otherwise nothing, and the window may start.
std::optional<int> AnswerCommandLine(int argc, char** argv, std::FILE* out = stdout,
                                     std::FILE* err = stderr);

// How many of the arguments come before "--" (all of them without one):
// Qt takes its options from these only.
int OptionsEnd(int argc, char** argv);

} // namespace vorlane::app
