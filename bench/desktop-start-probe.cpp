// Watches the X display for the first paint of a page: waits for a mapped top-level window at
// least 300 px wide whose content is no longer one flat colour, then prints
//   painted <unix time in ms>
// Polls every 5 ms; gives up (exit 1) after the number of ms given as its argument.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

double now_ms() {
    using namespace std::chrono;
    return duration<double, std::milli>(system_clock::now().time_since_epoch()).count();
}

int g_errors = 0;
int on_error(Display*, XErrorEvent*) {
    ++g_errors;  // windows come and go while we look at them
    return 0;
}

bool painted(Display* dpy, Window window) {
    XWindowAttributes attrs{};
    if (!XGetWindowAttributes(dpy, window, &attrs) || attrs.map_state != IsViewable ||
        attrs.width < 300)
        return false;
    XImage* image = XGetImage(dpy, window, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!image) return false;
    const unsigned long first = XGetPixel(image, attrs.width / 2, attrs.height - 2);
    int different = 0;
    for (int y = 0; y < attrs.height && different < 40; y += 2) {
        for (int x = 0; x < attrs.width && different < 40; x += 2) {
            if (XGetPixel(image, x, y) != first) ++different;
        }
    }
    XDestroyImage(image);
    return different >= 40;
}

}  // namespace

int main(int argc, char** argv) {
    const double limit = argc > 1 ? std::atof(argv[1]) : 30000;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 2;
    XSetErrorHandler(&on_error);
    std::printf("ready\n");
    std::fflush(stdout);
    const double start = now_ms();
    while (now_ms() - start < limit) {
        Window root_return, parent;
        Window* children = nullptr;
        unsigned count = 0;
        if (XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &count)) {
            for (unsigned i = 0; i < count; ++i) {
                if (painted(dpy, children[i])) {
                    std::printf("painted %.1f\n", now_ms());
                    return 0;
                }
            }
            if (children) XFree(children);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 1;
}
