// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The one error kind of the conversion side.

#include <stdexcept>

namespace vorlane::convert {

// A conversion that could not be started; the message is the error box's
// text, in French.
class EEncoderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace vorlane::convert
