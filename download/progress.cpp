// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/progress.h"

namespace vorlane::download {

std::string ProgressText(std::int64_t count, std::int64_t total) {
    return std::to_string(count) + " / " + std::to_string(total);
}

std::string InterruptedText(std::int64_t written, std::int64_t total) {
    return std::string(kInterruptedText) + ProgressText(written, total);
}

std::string ResumeText(int at, int of) {
    return "Reprise " + std::to_string(at) + " sur " + std::to_string(of);
}

} // namespace vorlane::download
