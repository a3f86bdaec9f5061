#include "download/progress.h"

namespace vorlane::download {

std::string ProgressText(std::int64_t count, std::int64_t total) {
    return std::to_string(count) + " / " + std::to_string(total);
}

namespace {

std::string KeptIn(const std::string& part) {
    return part.empty() ? std::string() : " — gardé dans " + part;
}

} // namespace

std::string InterruptedText(std::int64_t written, std::int64_t total, const std::string& part) {
    return std::string(kInterruptedText) + ProgressText(written, total) + KeptIn(part);
}

std::string CancelledKeptText(const std::string& part) {
    return std::string(kCancelledText) + KeptIn(part);
}

std::string ResumeText(int at, int of) {
    return "Reprise " + std::to_string(at) + " sur " + std::to_string(of);
}

} // namespace vorlane::download
