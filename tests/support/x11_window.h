// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Questions that the probes of the program's windows ask the X server.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>

namespace vorlane::test {

inline bool HasTitle(Display* display, Window window, const std::string& title) {
    XTextProperty property{};
    if (!XGetWMName(display, window, &property) || !property.value)
        return false;
    char** list = nullptr;
    int count = 0;
    bool same = false;
    if (Xutf8TextPropertyToTextList(display, &property, &list, &count) >= Success && count > 0)
        same = title == list[0];
    if (list)
        XFreeStringList(list);
    XFree(property.value);
    return same;
}

// Windows may vanish between an event and our question about them.
inline int IgnoreErrors(Display*, XErrorEvent*) {
    return 0;
}

} // namespace vorlane::test
