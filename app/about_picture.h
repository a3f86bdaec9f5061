#pragma once

// The About picture, decoded from assets/about.jpg by Qt's JPEG reader when
// the program is built: the window shows it without a decode or an image
// plugin at start.

#include <QImage>

namespace vorlane::app {

// Wraps pixels that live as long as the program; copies detach from them.
QImage AboutPicture();

} // namespace vorlane::app
