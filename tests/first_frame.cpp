// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a window program under the X server of $DISPLAY and keeps two
// pictures of its top-level window with the given title: the first frame the
// program draws into it after its map, and the window a second later, as
// binary PPM files. The program is then ended.
// Usage: first_frame TITLE FIRST.ppm LATER.ppm COMMAND [ARGS...]

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "tests/support/x11_window.h"

namespace {

using vorlane::test::HasTitle;
using vorlane::test::IgnoreErrors;

struct ImageFree {
    void operator()(XImage* image) const { XDestroyImage(image); }
};
using Image = std::unique_ptr<XImage, ImageFree>;

Image Grab(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (!XGetWindowAttributes(display, window, &attributes))
        return nullptr;
    return Image(XGetImage(display, window, 0, 0, static_cast<unsigned>(attributes.width),
                           static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap));
}

int Shift(unsigned long mask) {
    int shift = 0;
    while (mask != 0 && (mask & 1) == 0) {
        mask >>= 1;
        ++shift;
    }
    return shift;
}

bool WritePpm(XImage* image, const char* path) {
    std::FILE* file = std::fopen(path, "wb");
    if (!file)
        return false;
    std::fprintf(file, "P6\n%d %d\n255\n", image->width, image->height);
    const int r = Shift(image->red_mask), g = Shift(image->green_mask), b = Shift(image->blue_mask);
    for (int y = 0; y < image->height; ++y)
        for (int x = 0; x < image->width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned char rgb[3] = {static_cast<unsigned char>(pixel >> r),
                                          static_cast<unsigned char>(pixel >> g),
                                          static_cast<unsigned char>(pixel >> b)};
            std::fwrite(rgb, 1, 3, file);
        }
    return std::fclose(file) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: first_frame TITLE FIRST.ppm LATER.ppm COMMAND [ARGS...]\n");
        return 2;
    }
    const std::string title = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "first_frame: cannot open the display\n");
        return 1;
    }
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(display, &damageEvent, &damageError)) {
        std::fprintf(stderr, "first_frame: the X server has no DAMAGE extension\n");
        return 1;
    }
    XSetErrorHandler(IgnoreErrors);
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[4], argv + 4);
        std::perror("first_frame: exec");
        ::_exit(127);
    }

    // Every new top-level window is watched from its creation, so that no
    // drawing after its map can come before the watch.
    std::map<Window, Damage> watched;
    Window mapped = None;
    Image first;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!first && std::chrono::steady_clock::now() < deadline) {
        if (XPending(display) == 0) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 100);
            if (::waitpid(child, nullptr, WNOHANG) == child) {
                std::fprintf(stderr, "first_frame: %s ended before its first frame\n", argv[4]);
                return 1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == CreateNotify) {
            watched[event.xcreatewindow.window] =
                XDamageCreate(display, event.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (event.type == MapNotify && mapped == None &&
                   HasTitle(display, event.xmap.window, title)) {
            mapped = event.xmap.window;
            // Anything drawn before the map is not a frame the user saw.
            if (const auto at = watched.find(mapped); at != watched.end())
                XDamageSubtract(display, at->second, None, None);
        } else if (event.type == damageEvent + XDamageNotify && mapped != None &&
                   reinterpret_cast<XDamageNotifyEvent*>(&event)->drawable == mapped) {
            // Held still while the frame is read, so that a second frame
            // drawn straight after cannot take its place.
            ::kill(child, SIGSTOP);
            first = Grab(display, mapped);
            ::kill(child, SIGCONT);
        }
    }
    int status = 1;
    if (!first) {
        std::fprintf(stderr, "first_frame: no frame of \"%s\" within 30 s\n", title.c_str());
    } else {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const Image later = Grab(display, mapped);
        if (later && WritePpm(first.get(), argv[2]) && WritePpm(later.get(), argv[3]))
            status = 0;
        else
            std::fprintf(stderr, "first_frame: cannot keep the pictures\n");
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    return status;
}
