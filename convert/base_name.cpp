// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/base_name.h"

#include "text/text_search.h"

namespace vorlane::convert {

std::string OutputBaseName(const std::string& chosen, const std::string& source) {
    if (!chosen.empty())
        return chosen;
    const std::string name = text::NamePart(source);
    // A name without a dot is taken whole: cut to nothing it would hide the output.
    return name.find('.') == std::string::npos ? name : text::CopyBefore(name, ".");
}

} // namespace vorlane::convert
