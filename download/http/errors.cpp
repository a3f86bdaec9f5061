// SPDX-License-Identifier: GPL-3.0-or-later
#include "download/http/errors.h"

#include <cstring>

namespace vorlane::http {

namespace {

std::string ClosedBeforeEndMessage(std::int64_t written, std::int64_t expected) {
    // A negative expected means no length was announced (a chunked body), so only the bytes
    // written can be told.
    if (expected < 0)
        return "Connection closed before the last chunk, after " + std::to_string(written) +
               " bytes of the body";
    // With written 500 and expected 1000 this gives "Connection closed after 500 of 1000 bytes of
    // the body".
    return "Connection closed after " + std::to_string(written) + " of " +
           std::to_string(expected) + " bytes of the body";
}

} // namespace

void ThrowSocketError(int err) {
    // The errno is kept in LastError beside its number and strerror text in the message.
    throw EIdSocketError("Socket Error # " + std::to_string(err) + " " + std::strerror(err), err);
}

EIdClosedBeforeEnd::EIdClosedBeforeEnd(std::int64_t written, std::int64_t expected)
    : EIdClosedBeforeEnd(written, expected, ClosedBeforeEndMessage(written, expected)) {}

EIdClosedBeforeEnd::EIdClosedBeforeEnd(std::int64_t written, std::int64_t expected,
                                       const std::string& message)
    : EIdException(message), Written(written), Expected(expected) {}

} // namespace vorlane::http
