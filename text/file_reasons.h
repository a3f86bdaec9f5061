// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Why a file cannot be made in a folder, by errno: one sentence and what to
// do, as the download and the conversion both tell it.

#include <string>

namespace vorlane::text {

// The sentences for errno; an errno without one is told by its number, never
// in the C library's English.
std::string FileCreateReason(int error);

// For a folder path that names something other than a folder.
std::string NotAFolderReason();

} // namespace vorlane::text
