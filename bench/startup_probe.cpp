// SPDX-License-Identifier: GPL-3.0-or-later
// Starts a window program under the X server of $DISPLAY and prints how many
// seconds pass until a top-level window with the given title is mapped; the
// program is then ended.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/x11_window.h"

namespace {

using Clock = std::chrono::steady_clock;

using vorlane::test::HasTitle;
using vorlane::test::IgnoreErrors;

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: startup_probe TITLE COMMAND [ARGS...]\n");
        return 2;
    }
    const std::string title = argv[1];
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "startup_probe: cannot open the display\n");
        return 1;
    }
    // Xlib's default error handler ends the program; a window can be gone by the time HasTitle
    // asks for its title, so such errors must not be fatal.
    XSetErrorHandler(IgnoreErrors);
    // Selecting substructure events on the root reports the mapping of each top-level window.
    // XSync makes the server hold the selection before the fork, so a window mapped early is not
    // missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    // The clock starts before fork, so the time includes starting the program itself.
    const auto start = Clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::execvp(argv[2], argv + 2);
        std::perror("startup_probe: exec");
        ::_exit(127);
    }
    const auto deadline = start + std::chrono::seconds(30);
    double seconds = -1;
    while (seconds < 0 && Clock::now() < deadline) {
        // With no event queued, it waits up to 100 ms on the connection, then checks whether the
        // program has ended, so a program that dies ends the probe at once instead of after 30 s.
        if (XPending(display) == 0) {
            pollfd p{ConnectionNumber(display), POLLIN, 0};
            ::poll(&p, 1, 100);
            if (::waitpid(child, nullptr, WNOHANG) == child) {
                std::fprintf(stderr, "startup_probe: %s ended before its window\n", argv[2]);
                return 1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && HasTitle(display, event.xmap.window, title))
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    XCloseDisplay(display);
    // seconds stays -1 when the 30 s deadline passed without a matching window.
    if (seconds < 0) {
        std::fprintf(stderr, "startup_probe: no window \"%s\" within 30 s\n", title.c_str());
        return 1;
    }
    std::printf("%.6f\n", seconds);
    return 0;
}
