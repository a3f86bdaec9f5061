// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window of a conversion says: its times, its end, and the notes
// and questions around it, in French.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "convert/child_process.h"

namespace vorlane::convert {

// The first line of a failure's end text.
std::string FailedText(const std::string& source, const std::string& output);
// "1:05" or "1:02:03".
std::string ClockText(std::chrono::seconds duration);
std::string ElapsedText(std::chrono::seconds elapsed);
// An estimate from the share done in the time elapsed; unknown below 1 %.
std::string TimeLeftText(std::optional<int> permille, std::chrono::steady_clock::duration elapsed);
// What the window of a conversion says at its end. A failure gives its
// cause (FailureCause) and what is left of the file when they are known.
std::string EndText(const std::string& source, const std::string& output, const ExitStatus& status,
                    const std::string& errorLines, std::optional<std::uintmax_t> outputSize,
                    const std::string& cause = {}, const std::string& left = {});
// The end of a conversion that the user stopped: what it wrote was removed;
// oldKept when a file that it would have replaced stays.
std::string StoppedText(const std::string& source, const std::string& output, bool oldKept);
std::string OverwriteQuestion(const std::string& output);
// In place of the time left while the encoder has not progressed for `still`.
std::string StallText(std::chrono::seconds still);
// The end of an encoder that ended well with an output that is not the whole
// source, which was removed; produced is unknown when ffmpeg did not tell
// it; left says what stays at output.
std::string IncompleteText(const std::string& output, std::optional<double> produced,
                           double announced, const std::string& left);
// The end of a conversion whose supervisor died before it removed or placed
// written (removeError: the errno of our removal of it, 0 when it is gone).
std::string SupervisorKilledText(const ExitStatus& status, const std::string& written,
                                 int removeError, const std::string& left);

// Why the source could not be examined: no prober, or what it said.
std::string ProberMissingNote();
std::string ProbeFailedNote(const std::string& errors);
// Added to an end text when the source could not be examined.
std::string NotExaminedText(const std::string& note);
std::string StoppedBeforeStartText();
// What is left of the output after a failure.
std::string NotPlacedText(const std::string& output);
std::string KeptAsItWasText(const std::string& output);
std::string NothingLeftText();
// The note of a conversion opened with others whose output's name, wanted,
// another conversion takes: it writes output instead.
std::string RenamedNote(const std::string& output, const std::string& wanted);

} // namespace vorlane::convert
