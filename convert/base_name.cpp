// SPDX-License-Identifier: GPL-3.0-or-later
#include "convert/base_name.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "text/text_search.h"

namespace vorlane::convert {

std::string OutputBaseName(const std::string& chosen, const std::string& source) {
    if (!chosen.empty())
        return chosen;
    const std::string name = text::NamePart(source);
    // A name without a dot is taken whole: cut to nothing it would hide the output.
    return name.find('.') == std::string::npos ? name : text::CopyBefore(name, ".");
}

std::string WholeBaseName(const std::string& source) {
    const std::string name = text::NamePart(source);
    // Only FLV files are opened: an FLV without its ending may have dots in
    // its name that end no extension ("2009.03.01 fête").
    constexpr std::string_view kEnding = ".flv";
    if (name.size() <= kEnding.size())
        return name;
    const std::string_view tail = std::string_view(name).substr(name.size() - kEnding.size());
    const bool flv = std::equal(tail.begin(), tail.end(), kEnding.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == b;
    });
    return flv ? name.substr(0, name.size() - kEnding.size()) : name;
}

std::string NumberedName(const std::string& path, const std::string& extension, int n) {
    const std::size_t stem = !extension.empty() && path.ends_with(extension)
                                 ? path.size() - extension.size()
                                 : path.size();
    return path.substr(0, stem) + " (" + std::to_string(n) + ")" + path.substr(stem);
}

} // namespace vorlane::convert
