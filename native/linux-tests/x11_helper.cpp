// X11 actions the desktop tests need and no installed tool offers:
//   rizori-x11-helper grab             holds a passive grab of Ctrl+Shift+Space on the root
//                                      window, as another program would; prints "held"
//   rizori-x11-helper close WINDOW     asks WINDOW to close, as a window manager's close button
//   does rizori-x11-helper focus-root       moves the keyboard focus away from every window
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool g_refused = false;

int on_error(Display*, XErrorEvent*) {
    g_refused = true;
    return 0;
}

int hold_grab(Display* dpy) {
    const int keycode = XKeysymToKeycode(dpy, XK_space);
    XGrabKey(dpy, keycode, ControlMask | ShiftMask, DefaultRootWindow(dpy), False, GrabModeAsync,
             GrabModeAsync);
    XSync(dpy, False);
    if (g_refused) {
        std::fprintf(stderr, "grab refused\n");
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(dpy, &event);
    }
}

int close_window(Display* dpy, const char* id_text) {
    const ::Window window = std::strtoul(id_text, nullptr, 0);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, window, False, NoEventMask, &event);
    XSync(dpy, False);
    return g_refused ? 4 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    XSetErrorHandler(&on_error);
    if (argc == 2 && std::strcmp(argv[1], "grab") == 0) return hold_grab(dpy);
    if (argc == 3 && std::strcmp(argv[1], "close") == 0) return close_window(dpy, argv[2]);
    if (argc == 2 && std::strcmp(argv[1], "unfocus") == 0) {
        // Not PointerRoot: the window under the pointer would count as focused.
        XSetInputFocus(dpy, None, RevertToNone, CurrentTime);
        XSync(dpy, False);
        return 0;
    }
    std::fprintf(stderr, "usage: rizori-x11-helper grab | close WINDOW | unfocus\n");
    return 1;
}
