// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Pictures decoded by Qt's own readers when the program is built
// (bake_picture): the window shows them without a decode, or an image
// plugin, at start.

#include <QImage>

namespace vorlane::app {

// Each wraps pixels that live as long as the program; copies detach from them.
QImage AboutPicture(); // assets/about.jpg
QImage ConvertGlyph(); // assets/convert-glyph.bmp

} // namespace vorlane::app
