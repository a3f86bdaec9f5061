// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The name that the output takes before its extension.

#include <string>

namespace vorlane::convert {

// chosen is the name kept from the open dialog; when there is none, the
// typed source's own name up to its first dot (whole without one), so that
// the output is not a hidden ".mpg".
std::string OutputBaseName(const std::string& chosen, const std::string& source);

} // namespace vorlane::convert
