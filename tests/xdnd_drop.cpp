// SPDX-License-Identifier: GPL-3.0-or-later
// Drags data onto a window with the X drag-and-drop protocol (XDND), as a
// file manager does: enter, one position, then the drop when the target
// accepts it, serving the data through the XdndSelection meanwhile.
//
// Usage: xdnd_drop WINDOW ROOT_X ROOT_Y uri-list|text DATA [REST_X REST_Y REST_MS]
// With REST_*, the drag first rests at that point for that long (as a person
// holds it over a tab), then moves to ROOT_X, ROOT_Y.
// Exit status: 0 dropped and finished, 3 refused by the target, 1 otherwise.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr long kVersion = 5;
constexpr auto kTimeout = std::chrono::seconds(10);

struct Atoms {
    Atom selection, aware, enter, position, status, leave, drop, finished, copy, targets;
    explicit Atoms(Display* dpy)
        : selection(XInternAtom(dpy, "XdndSelection", False)),
          aware(XInternAtom(dpy, "XdndAware", False)), enter(XInternAtom(dpy, "XdndEnter", False)),
          position(XInternAtom(dpy, "XdndPosition", False)),
          status(XInternAtom(dpy, "XdndStatus", False)),
          leave(XInternAtom(dpy, "XdndLeave", False)), drop(XInternAtom(dpy, "XdndDrop", False)),
          finished(XInternAtom(dpy, "XdndFinished", False)),
          copy(XInternAtom(dpy, "XdndActionCopy", False)),
          targets(XInternAtom(dpy, "TARGETS", False)) {}
};

struct Drag {
    Display* dpy;
    Atoms atoms;
    Window source, target;
    Time time = CurrentTime;
    std::vector<Atom> types;
    std::string data;

    void Send(Atom type, long l1, long l2, long l3, long l4) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.display = dpy;
        event.xclient.window = target;
        event.xclient.message_type = type;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(source);
        event.xclient.data.l[1] = l1;
        event.xclient.data.l[2] = l2;
        event.xclient.data.l[3] = l3;
        event.xclient.data.l[4] = l4;
        XSendEvent(dpy, target, False, NoEventMask, &event);
        XFlush(dpy);
    }

    // The target asks for the data in one of the offered types.
    void Serve(const XSelectionRequestEvent& request) {
        XEvent reply{};
        reply.xselection.type = SelectionNotify;
        reply.xselection.display = dpy;
        reply.xselection.requestor = request.requestor;
        reply.xselection.selection = request.selection;
        reply.xselection.target = request.target;
        reply.xselection.time = request.time;
        reply.xselection.property = request.property != None ? request.property : request.target;
        bool offered = false;
        for (Atom type : types)
            offered = offered || type == request.target;
        if (request.target == atoms.targets) {
            XChangeProperty(dpy, request.requestor, reply.xselection.property, XA_ATOM, 32,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(types.data()),
                            static_cast<int>(types.size()));
        } else if (offered) {
            XChangeProperty(dpy, request.requestor, reply.xselection.property, request.target, 8,
                            PropModeReplace, reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size()));
        } else {
            reply.xselection.property = None;
        }
        XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
        XFlush(dpy);
    }

    // Serves the data for that long, whatever the target says meanwhile.
    void ServeFor(std::chrono::milliseconds span) {
        const auto deadline = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < deadline) {
            if (XPending(dpy) == 0) {
                pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
                ::poll(&fd, 1, 20);
                continue;
            }
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == SelectionRequest)
                Serve(event.xselectionrequest);
        }
    }

    // Serves the data until a client message of that type comes; false on timeout.
    bool WaitFor(Atom type, XClientMessageEvent& got) {
        const auto deadline = std::chrono::steady_clock::now() + kTimeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (XPending(dpy) == 0) {
                pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
                ::poll(&fd, 1, 50);
                continue;
            }
            XEvent event;
            XNextEvent(dpy, &event);
            if (event.type == SelectionRequest)
                Serve(event.xselectionrequest);
            else if (event.type == ClientMessage && event.xclient.message_type == type) {
                got = event.xclient;
                return true;
            }
        }
        return false;
    }
};

// A timestamp of the server, from a change to our own window.
Time ServerTime(Display* dpy, Window window) {
    XSelectInput(dpy, window, PropertyChangeMask);
    XChangeProperty(dpy, window, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    do
        XWindowEvent(dpy, window, PropertyChangeMask, &event);
    while (event.type != PropertyNotify);
    return event.xproperty.time;
}

long TargetVersion(Display* dpy, Window target, Atom aware) {
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* value = nullptr;
    long version = -1;
    if (XGetWindowProperty(dpy, target, aware, 0, 1, False, XA_ATOM, &type, &format, &count, &after,
                           &value) == Success &&
        value != nullptr && count == 1 && format == 32)
        version = static_cast<long>(*reinterpret_cast<Atom*>(value));
    if (value != nullptr)
        XFree(value);
    return version;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 6 && argc != 9) {
        std::fprintf(stderr, "usage: xdnd_drop WINDOW ROOT_X ROOT_Y uri-list|text DATA"
                             " [REST_X REST_Y REST_MS]\n");
        return 1;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (dpy == nullptr) {
        std::fprintf(stderr, "xdnd_drop: cannot open the display\n");
        return 1;
    }
    const Window target = std::strtoul(argv[1], nullptr, 0);
    const long x = std::strtol(argv[2], nullptr, 10), y = std::strtol(argv[3], nullptr, 10);
    // A new client gets the resource numbers of the one before, and the target
    // may take a source window of the same number for the drag it has just
    // refused: XDND_SPARE windows made first give this one another number.
    const char* spare = std::getenv("XDND_SPARE");
    for (long i = spare != nullptr ? std::strtol(spare, nullptr, 10) : 0; i > 0; --i)
        XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    const Window source = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
    Drag drag{dpy, Atoms(dpy), source, target, CurrentTime, {}, argv[5]};
    if (std::strcmp(argv[4], "uri-list") == 0) {
        drag.types = {XInternAtom(dpy, "text/uri-list", False)};
    } else {
        drag.types = {XInternAtom(dpy, "UTF8_STRING", False),
                      XInternAtom(dpy, "text/plain;charset=utf-8", False),
                      XInternAtom(dpy, "text/plain", False)};
    }
    const long theirs = TargetVersion(dpy, target, drag.atoms.aware);
    if (theirs < 3) {
        std::fprintf(stderr, "xdnd_drop: window 0x%lx takes no drops (XdndAware %ld)\n", target,
                     theirs);
        return 1;
    }
    const long version = theirs < kVersion ? theirs : kVersion;
    drag.time = ServerTime(dpy, source);
    XSetSelectionOwner(dpy, drag.atoms.selection, source, drag.time);

    auto type = [&](std::size_t i) {
        return i < drag.types.size() ? static_cast<long>(drag.types[i]) : 0L;
    };
    drag.Send(drag.atoms.enter, version << 24, type(0), type(1), type(2));
    XClientMessageEvent status{};
    if (argc == 9) {
        const long restX = std::strtol(argv[6], nullptr, 10);
        const long restY = std::strtol(argv[7], nullptr, 10);
        drag.Send(drag.atoms.position, 0, (restX << 16) | (restY & 0xffff),
                  static_cast<long>(drag.time), static_cast<long>(drag.atoms.copy));
        // One position, then no more until its status has come.
        if (!drag.WaitFor(drag.atoms.status, status)) {
            std::fprintf(stderr, "xdnd_drop: no XdndStatus where the drag rests\n");
            return 1;
        }
        drag.ServeFor(std::chrono::milliseconds(std::strtol(argv[8], nullptr, 10)));
    }
    drag.Send(drag.atoms.position, 0, (x << 16) | (y & 0xffff), static_cast<long>(drag.time),
              static_cast<long>(drag.atoms.copy));
    if (!drag.WaitFor(drag.atoms.status, status)) {
        std::fprintf(stderr, "xdnd_drop: no XdndStatus\n");
        return 1;
    }
    if ((status.data.l[1] & 1) == 0) {
        drag.Send(drag.atoms.leave, 0, 0, 0, 0);
        std::printf("refused\n");
        return 3;
    }
    drag.Send(drag.atoms.drop, 0, static_cast<long>(drag.time), 0, 0);
    XClientMessageEvent finished{};
    if (!drag.WaitFor(drag.atoms.finished, finished)) {
        std::fprintf(stderr, "xdnd_drop: no XdndFinished\n");
        return 1;
    }
    if (version >= 5 && (finished.data.l[1] & 1) == 0) {
        std::printf("refused at the drop\n");
        return 3;
    }
    std::printf("dropped\n");
    XCloseDisplay(dpy);
    return 0;
}
