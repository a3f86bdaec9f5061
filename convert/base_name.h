// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The name that the output takes before its extension.

#include <string>

namespace vorlane::convert {

// chosen is the name kept from the open dialog; when there is none, the
// typed source's own name up to its first dot (whole without one), so that
// the output is not a hidden ".mpg".
std::string OutputBaseName(const std::string& chosen, const std::string& source);

// The name of one of the files opened together: the source's whole name
// less its ".flv" ending (any case), so that "2009.01.05 anniversaire.flv"
// and "2009.02.14 mariage.flv" do not both give "2009".
std::string WholeBaseName(const std::string& source);

// name + " (n)" before its extension: "clip.mpg", 2 -> "clip (2).mpg".
std::string NumberedName(const std::string& path, const std::string& extension, int n);

} // namespace vorlane::convert
