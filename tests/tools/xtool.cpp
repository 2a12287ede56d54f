// rpx_xtool: what the end-to-end tests ask of the X server that no window
// manager or clipboard program does for them there.
//
//   rpx_xtool close WINDOW-ID     asks the window to close, as a window
//                                 manager's close box does (WM_DELETE_WINDOW)
//   rpx_xtool clipboard TEXT SECONDS
//                                 holds TEXT on the clipboard for up to
//                                 SECONDS, or until it has been pasted once
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <sys/select.h>

namespace {

int Close(Display* display, const char* id) {
    const Window window = std::strtoul(id, nullptr, 0);
    XEvent event = {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    return sent ? 0 : 1;
}

// Answers one selection request: the targets it offers, or the text.
// True once the text itself has been handed over.
bool Answer(Display* display, const XSelectionRequestEvent& request, const char* text) {
    const Atom targets = XInternAtom(display, "TARGETS", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XSelectionEvent reply = {};
    reply.type = SelectionNotify;
    reply.requestor = request.requestor;
    reply.selection = request.selection;
    reply.target = request.target;
    reply.time = request.time;
    reply.property = request.property != None ? request.property : request.target;
    bool handed = false;
    if (request.target == targets) {
        const Atom offered[] = {targets, utf8, XA_STRING};
        XChangeProperty(display, request.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(offered), 3);
    } else if (request.target == utf8 || request.target == XA_STRING) {
        XChangeProperty(display, request.requestor, reply.property, request.target, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(text),
                        static_cast<int>(std::strlen(text)));
        handed = true;
    } else {
        reply.property = None;
    }
    XSendEvent(display, request.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    XFlush(display);
    return handed;
}

int Clipboard(Display* display, const char* text, const char* seconds) {
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    const Atom clipboard = XInternAtom(display, "CLIPBOARD", False);
    XSetSelectionOwner(display, clipboard, window, CurrentTime);
    XFlush(display);
    if (XGetSelectionOwner(display, clipboard) != window) return 1;
    const time_t end = std::time(nullptr) + std::atoi(seconds);
    const int fd = ConnectionNumber(display);
    while (std::time(nullptr) < end) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == SelectionClear) return 0;
            if (event.type == SelectionRequest && Answer(display, event.xselectionrequest, text))
                return 0;
        }
        fd_set fds;
        FD_ZERO(&fds);
        FD_SET(fd, &fds);
        timeval wait = {0, 100000};
        select(fd + 1, &fds, nullptr, nullptr, &wait);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool close = argc == 3 && std::strcmp(argv[1], "close") == 0;
    const bool clipboard = argc == 4 && std::strcmp(argv[1], "clipboard") == 0;
    if (!close && !clipboard) {
        std::fprintf(stderr, "usage: rpx_xtool close WINDOW-ID | clipboard TEXT SECONDS\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "rpx_xtool: cannot open the display\n");
        return 1;
    }
    const int result = close ? Close(display, argv[2]) : Clipboard(display, argv[2], argv[3]);
    XCloseDisplay(display);
    return result;
}
