#include "convert/base_name.h"

#include "text/text_search.h"

namespace vorlane::convert {

std::string OutputBaseName(const std::string& chosen, const std::string& source) {
    if (!chosen.empty())
        return chosen;
    return text::CopyBefore(text::NamePart(source), ".");
}

} // namespace vorlane::convert
